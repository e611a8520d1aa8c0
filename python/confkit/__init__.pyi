"""Type stubs of the confkit module."""

import os
from typing import Iterable, Mapping, Optional, Sequence, Tuple, Union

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
_Designs = Union[_Path, Sequence[_Path]]
# A page: its designs (data line 0), or a dict of "designs", or "lines" (one
# list of designs per data line), and "start", "end", "flags", "name".
_Page = Union[_Designs, Mapping[str, Union[_Designs, Sequence[Sequence[_Path]], int, str]]]
_HexFiles = Union[_Path, Sequence[Union[_Path, Tuple[_Path, bool]]]]


def convert(design: Optional[_Page], output: Optional[_Path] = None, *, mode: Union[str, int, None] = None,
            compress: bool = False, key: Optional[_Buffer] = None, key_file: Optional[_Path] = None,
            aes: Optional[int] = None, key_program_file: Optional[_Path] = None, hex_start: Optional[int] = None, hex_count_down: bool = False,
            fill: Optional[int] = None, type: Optional[str] = None, device: Optional[str] = None,
            pages: Optional[Mapping[int, _Page]] = None, bottom_boot: Optional[_HexFiles] = None,
            main_block: Optional[_HexFiles] = None, top_boot: Optional[_HexFiles] = None,
            flash_loader: Optional[str] = None, options: Optional[Mapping[str, Union[bool, int, float, str]]] = None,
            map: bool = False, map_svg: Optional[_Path] = None, remote_update: Optional[_Path] = None,
            local_update: Optional[_Path] = None, diff: Optional[_Path] = None, setup: Optional[_Path] = None,
            save_setup: Optional[_Path] = None, check: bool = False) -> list[str]: ...
def write_hex(data: _Buffer, path: str, start: int = 0, count_down: bool = False) -> None: ...
def read_hex(path: str) -> list[Tuple[int, bytes]]: ...
def messages() -> list[Message]: ...
