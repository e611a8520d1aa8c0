// bootpack: processor memory images. The model (bootpack_image.h), the
// memory-image packet of SRAM Object Files (bootpack_packet.h), boot-data
// object files (bootpack_elf.h) and the readable listing (bootpack_dump.h);
// layouts and limits in bootpack_format.h; the memory-image configuration of
// a processor design and its System Build Descriptor (bootpack_config.h,
// bootpack_sbd.h).
#pragma once

#include "confkit/platform/bootpack_config.h"
#include "confkit/platform/bootpack_dump.h"
#include "confkit/platform/bootpack_elf.h"
#include "confkit/platform/bootpack_format.h"
#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/bootpack_packet.h"
#include "confkit/platform/bootpack_sbd.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

CONFKIT_API_END
