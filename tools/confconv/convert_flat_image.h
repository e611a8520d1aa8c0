// "confconv convert IMAGE.pof -o FLASH.bin|FLASH.hex [--fill BYTE]": the
// whole memory of a configuration device as its programmer writes it, from
// address 0, as raw binary or Intel HEX.
#pragma once

#include "convert_request.h"

// The request asks for a flash image: a .bin output, or a .hex output of a
// single Programmer Object File with no conversion options.
bool wants_flat_image(const CONVERT_REQUEST& req);

// Writes the flash image; the exit status, or -1 when the request is for
// Intel HEX of an enhanced configuration device's file, which the
// conversion writes as that device's HEX form.
int run_flat_image(const CONVERT_REQUEST& req);
