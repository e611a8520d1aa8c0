// The constant JTAG instruction tables: six tables of 27 ten-bit codes,
// indexed by PGM_INSTR_NAME. A device takes the table of its user family; a
// user family without a table leaves every slot on the device's own bypass
// code.
#pragma once

#include "confkit/core/pgm_bit_array.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Table letter of a user family: 'A' to 'F', or 0 when the family has none.
char pgm_instruction_table_letter(DEV_FAMILY_ENUM user_family);
// The 27 codes of a table letter ('A' to 'F'), or null.
const PGM_BIT_ARRAY* pgm_instruction_table(char letter);
// The 27 codes of a user family's table, or null when the family has none.
const PGM_BIT_ARRAY* pgm_instruction_table_for_user_family(DEV_FAMILY_ENUM user_family);
// Points every slot of the identity at the user family's table (or at its own
// bypass code when the family has none).
void pgm_apply_instruction_table(PGM_JTAG_INFO& jtag_info, DEV_FAMILY_ENUM user_family);

CONFKIT_API_END
