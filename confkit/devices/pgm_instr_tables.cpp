/*
 * Expands a constant matrix of codes into bit arrays and picks one column of it for a device's
 * user family. A family is first mapped to a letter, the letter to a table, and the table pointer
 * is handed to the device's JTAG information. A family without a letter travels the same path as 0
 * and then null, so no step needs a special case for it.
 */
#include "confkit/devices/pgm_instr_tables.h"

#include <array>
#include <cstdint>

namespace {

// The codes in the matrix fit this width; the largest is 0x3FF, ten ones.
constexpr uint32_t k_code_bits = 10;
constexpr int k_n_tables = 6;

// Codes by slot (rows) and table A to F (columns); slot 26 is the empty code.
constexpr uint16_t k_codes[PGM_INSTR_COUNT - 1][k_n_tables] = {
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 0
    {0x005, 0x3FF, 0x055, 0x055, 0x005, 0x055},  // 1
    {0x006, 0x3FF, 0x059, 0x059, 0x006, 0x059},  // 2
    {0x007, 0x3FF, 0x079, 0x007, 0x007, 0x079},  // 3
    {0x3FF, 0x3FF, 0x044, 0x332, 0x2CC, 0x044},  // 4
    {0x3FF, 0x3FF, 0x3FF, 0x0CE, 0x233, 0x3FF},  // 5
    {0x3FF, 0x3FF, 0x04A, 0x006, 0x201, 0x04A},  // 6
    {0x3FF, 0x3FF, 0x006, 0x3FF, 0x3FF, 0x006},  // 7
    {0x3FF, 0x3FF, 0x10A, 0x3FF, 0x3FF, 0x10A},  // 8
    {0x3FF, 0x3FF, 0x10E, 0x00E, 0x203, 0x10E},  // 9
    {0x3FF, 0x3FF, 0x192, 0x00A, 0x2F2, 0x192},  // 10
    {0x002, 0x3FF, 0x196, 0x012, 0x2F4, 0x196},  // 11
    {0x3FF, 0x3FF, 0x19A, 0x01E, 0x207, 0x19A},  // 12
    {0x3FF, 0x3FF, 0x19E, 0x01A, 0x206, 0x19E},  // 13
    {0x3FF, 0x3FF, 0x122, 0x016, 0x205, 0x1A6},  // 14
    {0x004, 0x3FF, 0x03E, 0x3FF, 0x3FF, 0x03E},  // 15
    {0x3FF, 0x3FF, 0x042, 0x3FF, 0x3FF, 0x042},  // 16
    {0x3FF, 0x3FF, 0x061, 0x3FF, 0x3FF, 0x061},  // 17
    {0x003, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 18
    {0x00A, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 19
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x03B},  // 20
    {0x00D, 0x00D, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 21
    {0x00C, 0x00C, 0x3FF, 0x3FF, 0x00C, 0x3FF},  // 22
    {0x00E, 0x00E, 0x3FF, 0x3FF, 0x00E, 0x3FF},  // 23
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x199, 0x3FF},  // 24
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x166, 0x3FF},  // 25
};

using TABLE = std::array<PGM_BIT_ARRAY, PGM_INSTR_COUNT>;

// Built on the first call and then kept, so the pointers given out stay good while the program
// runs. The language makes this first initialization happen once even with several threads.
const std::array<TABLE, k_n_tables>& tables() {
  static const std::array<TABLE, k_n_tables> all = [] {
    std::array<TABLE, k_n_tables> t;
    for (int table = 0; table < k_n_tables; ++table) {
      // The matrix has one row fewer than there are slots, hence slot + 1; the last slot is filled
      // after the loop.
      for (int slot = 0; slot + 1 < PGM_INSTR_COUNT; ++slot) {
        PGM_BIT_ARRAY code(k_code_bits, 0);
        code.copy(k_codes[slot][table], 0, 0, k_code_bits);
        t[table][slot] = std::move(code);
      }
      t[table][PGM_INSTR_NONE] = PGM_BIT_ARRAY();  // the empty code
    }
    return t;
  }();
  return all;
}

}  // namespace

// The family sets do not overlap, so the order of the tests does not matter. Adding a family here
// is enough to give it a table. Families such as 11 or 15 fall through to 0.
char pgm_instruction_table_letter(DEV_FAMILY_ENUM uf) {
  if ((uf >= 1 && uf <= 6) || uf == 8 || uf == 9 || uf == 10 || uf == 14 ||
      (uf >= 16 && uf <= 19) || uf == 32 || uf == 36) {
    return 'A';
  }
  if (uf == 7) return 'B';
  if (uf == 12 || uf == 13) return 'C';
  if (uf == 24 || uf == 26 || uf == 27) return 'D';
  if (uf == 33) return 'E';
  if (uf == 34) return 'F';
  return 0;
}

const PGM_BIT_ARRAY* pgm_instruction_table(char letter) {
  // This check also catches the 0 of a family without a table, before the subtraction could give
  // an index outside the array. "F" gives index 5, the last table.
  if (letter < 'A' || letter > 'F') return nullptr;
  return tables()[static_cast<size_t>(letter - 'A')].data();
}

const PGM_BIT_ARRAY* pgm_instruction_table_for_user_family(DEV_FAMILY_ENUM user_family) {
  return pgm_instruction_table(pgm_instruction_table_letter(user_family));
}

void pgm_apply_instruction_table(PGM_JTAG_INFO& jtag_info, DEV_FAMILY_ENUM user_family) {
  jtag_info.set_instruction_table(pgm_instruction_table_for_user_family(user_family));
}
