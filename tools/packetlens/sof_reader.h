// The one place where packetlens reads an SRAM Object File.
#pragma once

#include <memory>
#include <string>

#include "confkit/platform/bootpack_image.h"

// Reads the SRAM Object File at full_path through the library's device-file
// reader. True when the file was read; image then holds the memory image the
// file carries, or null when it carries none. On failure the reader has
// reported why through the message service.
bool packetlens_read_sof(const std::string& full_path, std::unique_ptr<MIMG_BASE>& image);
