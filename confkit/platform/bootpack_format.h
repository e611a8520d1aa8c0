// Layout constants of the two memory-image encodings bootpack reads and writes,
// and the limits every reader and the in-memory model enforce.
//
// 1. The memory-image packet (the payload an SRAM Object File carries for a
//    processor-bearing device). All numbers little-endian.
//
//      offset  size  field
//      0       4     magic "MIMG"
//      4       2     format version (1)
//      6       2     header size in bytes (24 for version 1)
//      8       4     region count
//      12      4     setting count
//      16      4     payload size in bytes (everything after the header)
//      20      4     CRC-32 (zlib) of the payload
//      24      ...   payload: the regions, then the settings
//
//    region record:  u32 name length, name bytes, u32 address,
//                    u32 byte count, the bytes
//    setting record: u32 key length, key bytes, u32 value length, value bytes
//
//    The payload size must equal the bytes after the header exactly, and the
//    last record must end where the payload ends.
//
// 2. The boot-data object file: an ELF32 little-endian relocatable object
//    (ET_REL, machine EM_NONE) written and read with libelf.
//      - a note section ".note.mimg" (SHT_NOTE) holding one note with owner
//        "MIMG", type 1 and a 12-byte descriptor: u32 format version (1),
//        u32 region count, u32 setting count;
//      - one SHT_PROGBITS section per region, flags SHF_ALLOC | SHF_WRITE,
//        named as the region, sh_addr = the region's address, the region's
//        bytes as contents, alignment 1;
//      - a section ".mimg.settings" (SHT_PROGBITS, no flags) holding one
//        NUL-terminated "key=value" text per setting, in order;
//      - the section-name string table ".shstrtab".
//      - compressed boot data: each region is instead a section of type
//        SHT_PROGBITS with the flag SHF_COMPRESSED (and not SHF_ALLOC: the ELF
//        rules keep allocated sections uncompressed), named as the region,
//        sh_addr = the region's address, holding the ELF compression header
//        Elf32_Chdr (ch_type ELFCOMPRESS_ZLIB, ch_size = the region's byte
//        count, ch_addralign 1) followed by one zlib stream of the bytes;
//      - programmable-logic data, when the boot data carry them: a section
//        ".mimg.pld" (SHT_PROGBITS, not allocated; SHF_COMPRESSED with the
//        same header when the boot data are compressed) holding a slave
//        binary image (layout in bootpack_config.h).
//    Readers take every SHF_ALLOC SHT_PROGBITS section and every other
//    SHF_COMPRESSED SHT_PROGBITS section as a region, require the note and
//    ignore other sections that are not allocated. A compressed section may
//    claim at most MIMG_ELF_MAX_INFLATE_RATIO times its stored bytes (zlib
//    cannot pack tighter), so a small file never makes a reader allocate much.
#pragma once

#include <cstddef>
#include <cstdint>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Limits of the model; every reader refuses input beyond them.
inline constexpr size_t MIMG_MAX_REGIONS = 1024;
inline constexpr size_t MIMG_MAX_SETTINGS = 1024;
inline constexpr size_t MIMG_MAX_NAME_CHARS = 64;        // region names and setting keys
inline constexpr size_t MIMG_MAX_VALUE_CHARS = 1024;     // setting values
inline constexpr uint64_t MIMG_MAX_IMAGE_BYTES = 1ull << 30;  // all region bytes together
inline constexpr uint64_t MIMG_ADDRESS_SPACE = 1ull << 32;    // regions end at or below this

// Memory-image packet.
inline constexpr uint8_t MIMG_PACKET_MAGIC[4] = {'M', 'I', 'M', 'G'};
inline constexpr uint16_t MIMG_PACKET_VERSION = 1;
inline constexpr size_t MIMG_PACKET_HEADER_BYTES = 24;
inline constexpr size_t MIMG_PACKET_OFF_MAGIC = 0;
inline constexpr size_t MIMG_PACKET_OFF_VERSION = 4;
inline constexpr size_t MIMG_PACKET_OFF_HEADER_BYTES = 6;
inline constexpr size_t MIMG_PACKET_OFF_REGION_COUNT = 8;
inline constexpr size_t MIMG_PACKET_OFF_SETTING_COUNT = 12;
inline constexpr size_t MIMG_PACKET_OFF_PAYLOAD_BYTES = 16;
inline constexpr size_t MIMG_PACKET_OFF_PAYLOAD_CRC = 20;
static_assert(MIMG_PACKET_OFF_PAYLOAD_CRC + 4 == MIMG_PACKET_HEADER_BYTES);
// Smallest region record (one-character name, one byte) and setting record
// (one-character key, empty value): bounds a count by the payload size.
inline constexpr size_t MIMG_PACKET_MIN_REGION_RECORD = 4 + 1 + 4 + 4 + 1;
inline constexpr size_t MIMG_PACKET_MIN_SETTING_RECORD = 4 + 1 + 4;
// The largest packet the model can produce still has a 32-bit payload size.
static_assert(MIMG_MAX_IMAGE_BYTES + MIMG_MAX_REGIONS * (MIMG_PACKET_MIN_REGION_RECORD + MIMG_MAX_NAME_CHARS) +
                  MIMG_MAX_SETTINGS * (MIMG_PACKET_MIN_SETTING_RECORD + MIMG_MAX_NAME_CHARS + MIMG_MAX_VALUE_CHARS) <
              (1ull << 32));

// Boot-data object file.
inline constexpr char MIMG_ELF_NOTE_SECTION[] = ".note.mimg";
inline constexpr char MIMG_ELF_SETTINGS_SECTION[] = ".mimg.settings";
inline constexpr char MIMG_ELF_SHSTRTAB_SECTION[] = ".shstrtab";
inline constexpr char MIMG_ELF_PLD_SECTION[] = ".mimg.pld";
inline constexpr uint64_t MIMG_ELF_MAX_INFLATE_RATIO = 1032;
// The largest programmable-logic data (a slave binary image) boot data carry.
inline constexpr uint64_t MIMG_ELF_MAX_PLD_BYTES = 256ull << 20;
inline constexpr char MIMG_ELF_NOTE_OWNER[] = "MIMG";  // with its NUL: 5 bytes
inline constexpr uint32_t MIMG_ELF_NOTE_TYPE_FORMAT = 1;
inline constexpr uint32_t MIMG_ELF_FORMAT_VERSION = 1;
inline constexpr size_t MIMG_ELF_NOTE_DESC_BYTES = 12;
// Sections a boot-data object may hold: the regions, our three sections and a
// few more a tool may add without harm.
inline constexpr size_t MIMG_ELF_MAX_SECTIONS = MIMG_MAX_REGIONS + 64;
// Boot-data files larger than this are refused before they are read.
inline constexpr uint64_t MIMG_ELF_MAX_FILE_BYTES = MIMG_MAX_IMAGE_BYTES + (16ull << 20);

CONFKIT_API_END
