"""confkit: programming files of programmable logic devices.

Every call raises confkit.Error when it fails; the error carries the
messages the library reported (``error.messages``), and ``messages()`` gives
the messages of the last call.
"""


class Error(Exception):
    """A confkit call failed; ``messages`` holds what the library reported."""

    def __init__(self, text, messages=()):
        super().__init__(text)
        self.messages = list(messages)


from ._confkit import (  # noqa: E402
    Device,
    DeviceFile,
    Message,
    __version__,
    bitstream,
    convert,
    devices,
    lookup,
    messages,
    read,
    read_hex,
    write_hex,
)

__all__ = [
    "Device", "DeviceFile", "Error", "Message", "bitstream", "convert", "devices", "lookup", "messages", "read",
    "read_hex", "write_hex",
]
