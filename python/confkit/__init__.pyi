"""Type stubs of the confkit module."""

import os
from typing import Iterable, Optional, Sequence, Tuple, Union

__version__: str

_Path = Union[str, "os.PathLike[str]"]
_Buffer = Union[bytes, bytearray, memoryview]


class Message:
    kind: str  # "Error", "Warning", "Info", "OK" or "YesNo"
    number: int
    identifier: str
    text: str


class Error(Exception):
    messages: list[Message]

    def __init__(self, text: str, messages: Iterable[Message] = ...) -> None: ...


class Device:
    name: str
    ordering_code: str
    idcode: Optional[int]
    die_name: str
    die: int
    family: int
    user_family: int
    package: int
    pins: int
    ir_length: int
    idcodes: list[Tuple[int, int]]
    aes_key_bits: list[int]


class DeviceFile:
    path: str
    device: Device
    user_code: int
    checksum: int
    bit_count: int
    data: memoryview
    messages: list[Message]


def lookup(name: str) -> Device: ...
def devices() -> list[str]: ...
def read(path: str) -> DeviceFile: ...
def bitstream(design: Union[_Path, Sequence[_Path]], mode: str = "ps", compress: bool = False,
              key: Optional[_Buffer] = None) -> bytes: ...
def convert(design: Union[_Path, Sequence[_Path]], output: str, *, mode: Union[str, int, None] = None,
            compress: bool = False, key: Optional[_Buffer] = None, hex_start: Optional[int] = None,
            hex_count_down: bool = False) -> list[str]: ...
def write_hex(data: _Buffer, path: str, start: int = 0, count_down: bool = False) -> None: ...
def read_hex(path: str) -> list[Tuple[int, bytes]]: ...
def messages() -> list[Message]: ...
