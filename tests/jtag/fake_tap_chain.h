// A tiny chain of TAP controllers for the JTAG engine and player tests: each
// TAP has an instruction register (capturing ...01), BYPASS (all ones),
// IDCODE (selected by Test-Logic-Reset and by its own code) and one user
// data register of a given length that keeps what is shifted into it. The
// first TAP is nearest TDI. State changes follow IEEE 1149.1, written out
// here on their own so the engine under test is checked against an
// independent reading.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

struct FAKE_TAP {
  enum State { TLR, RTI, SELDR, CAPDR, SHDR, EX1DR, PADR, EX2DR, UPDR, SELIR, CAPIR, SHIR, EX1IR, PAIR, EX2IR, UPIR };
  unsigned ir_len = 4;
  uint32_t idcode = 0;
  uint32_t idcode_instruction = 0x6;
  uint32_t user_instruction = 0x8;
  std::vector<bool> user;  // the user register, bit 0 nearest TDO

  State state = TLR;
  uint32_t ir = 0;       // the instruction in force
  uint32_t ir_shift = 0;
  std::deque<bool> dr;  // the selected register while it is shifted
  unsigned updates = 0;  // data-register updates of the user register

  FAKE_TAP(unsigned ir_length, uint32_t id, unsigned user_bits)
      : ir_len(ir_length), idcode(id), user(user_bits, false) {
    ir = idcode_instruction;
  }

  static State next(State s, bool tms) {
    switch (s) {
      case TLR: return tms ? TLR : RTI;
      case RTI: return tms ? SELDR : RTI;
      case SELDR: return tms ? SELIR : CAPDR;
      case CAPDR: return tms ? EX1DR : SHDR;
      case SHDR: return tms ? EX1DR : SHDR;
      case EX1DR: return tms ? UPDR : PADR;
      case PADR: return tms ? EX2DR : PADR;
      case EX2DR: return tms ? UPDR : SHDR;
      case UPDR: return tms ? SELDR : RTI;
      case SELIR: return tms ? TLR : CAPIR;
      case CAPIR: return tms ? EX1IR : SHIR;
      case SHIR: return tms ? EX1IR : SHIR;
      case EX1IR: return tms ? UPIR : PAIR;
      case PAIR: return tms ? EX2IR : PAIR;
      case EX2IR: return tms ? UPIR : SHIR;
      case UPIR: return tms ? SELDR : RTI;
    }
    return TLR;
  }

  bool tdo() const {
    if (state == SHIR) return ir_shift & 1;
    if (state == SHDR) return dr.empty() ? false : dr.front();
    return false;
  }

  void clock(bool tms, bool tdi) {
    if (state == SHIR) {
      ir_shift = (ir_shift >> 1) | (static_cast<uint32_t>(tdi) << (ir_len - 1));
    } else if (state == SHDR && !dr.empty()) {
      dr.pop_front();
      dr.push_back(tdi);
    }
    state = next(state, tms);
    switch (state) {
      case TLR: ir = idcode_instruction; break;
      case CAPIR: ir_shift = 1; break;
      case UPIR: ir = ir_shift; break;
      case CAPDR:
        dr.clear();
        if (ir == idcode_instruction) {
          for (int b = 0; b < 32; ++b) dr.push_back((idcode >> b) & 1);
        } else if (ir == user_instruction) {
          dr.assign(user.begin(), user.end());
        } else {
          dr.push_back(false);  // BYPASS
        }
        break;
      case UPDR:
        if (ir == user_instruction) {
          user.assign(dr.begin(), dr.end());
          ++updates;
        }
        break;
      default: break;
    }
  }
};

struct FAKE_TAP_CHAIN {
  std::vector<FAKE_TAP> taps;
  uint64_t cycles = 0;
  unsigned trsts = 0;

  bool clock(bool tms, bool tdi) {
    ++cycles;
    bool out = taps.back().tdo();
    std::vector<bool> outs;
    for (const FAKE_TAP& t : taps) outs.push_back(t.tdo());
    bool bit = tdi;
    for (size_t k = 0; k < taps.size(); ++k) {
      taps[k].clock(tms, bit);
      bit = outs[k];
    }
    return out;
  }
  void reset() {
    ++trsts;
    for (FAKE_TAP& t : taps) {
      t.state = FAKE_TAP::TLR;
      t.ir = t.idcode_instruction;
    }
  }
};
