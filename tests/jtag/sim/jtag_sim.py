#!/usr/bin/env python3
"""A JTAG chain simulator for the SVF and STAPL player tests.

It serves OpenOCD's remote_bitbang protocol on a TCP port and models a chain
of TAP controllers, one per device of a chain model (the JSON that
jtag_chain_model prints). Each TAP has the IEEE 1149.1 state machine, an
instruction register that captures its IR capture value, BYPASS, IDCODE (the
instruction Test-Logic-Reset selects) and the programming registers of its
device kind, enough to hold what is programmed and give it back:

  dunnart   the configuration register (config_bits long) loaded with the
            program instruction; the start-up instruction marks the device
            started. A processor-bearing one ("stripe" in the model) takes,
            once configured, the stripe reset (command 0x01 in bits 24-31 of
            USER0) and then configuration-DMA writes through USER1 (68 bits:
            address, a 32-bit word, 4 byte enables).
  word_flash  word-line flash (Quenda R/Bilby, Quenda T, CD, Linden): ISP
            enable and disable; address register of
            address_bits (least significant bit first); erase sets every
            word line to ones; program ANDs the shifted word line into the
            addressed one; read captures it. Address all ones reads the
            silicon ID in the low 16 bits. CD and Linden: the check-status
            instruction captures the status register (status_bits), whose
            bit 0 is set from a program that could not take its data (a 0
            cell that would have to become 1) until the next erase. Linden:
            the ISP enable instruction selects the erase-mode register
            (mode_bits). Quenda R/Bilby ("margins" non-zero): a margin
            instruction (high, normal, low) arms the two half-word reads
            MCSC1 (bits 0 to width/2 - 1 of the addressed word line) and
            MCSC2 (the rest); the advance instruction's one-bit register
            moves the address to the next word line at each update.
  sfl       a loader device: configured and started like a Dunnart, then a
            serial flash behind it: USER0 takes a 32-bit command (opcode in
            bits 24-31, byte address below), USER1 is the page register that
            reads (0x03) or programs (0x02, AND) the addressed page, or reads
            the silicon ID (0xAB); 0xC7 erases the flash to ones.
  numbat    flash words of word_bits: address register shifted most
            significant bit first; program ANDs a word in and read captures
            one, each advancing the address; erase clears (to ones) the
            region of the shifted address (configuration flash below
            ufm_start, then the two user-flash sectors of 0x100 words); the
            identification words are read-only at siid_address.

Registers of instructions a TAP does not know, or of programming instructions
while the device is not in ISP, behave as BYPASS, so a program that skips a
step fails its next check.

Bit order: in a shift the bit at TDI enters the register's most significant
end and the least significant bit leaves at TDO; after n shifts of an n-bit
register, the first bit shifted is bit 0. The first device of the model is
nearest TDI.

Usage: jtag_sim.py MODEL.json --port-file FILE [--idcode-of N=HEX] [--report FILE]
It listens on 127.0.0.1 (port 0: any free one, written to FILE), serves one
connection until 'Q' or end of input, then writes a report (per device: kind,
started, programmed words, configuration bits received) and exits.
"""

import argparse
import json
import queue
import socket
import sys
import threading
import zlib

TLR, RTI, SELDR, CAPDR, SHDR, EX1DR, PADR, EX2DR, UPDR, SELIR, CAPIR, SHIR, EX1IR, PAIR, EX2IR, UPIR = range(16)
NEXT = {
    TLR: (RTI, TLR), RTI: (RTI, SELDR), SELDR: (CAPDR, SELIR), CAPDR: (SHDR, EX1DR), SHDR: (SHDR, EX1DR),
    EX1DR: (PADR, UPDR), PADR: (PADR, EX2DR), EX2DR: (SHDR, UPDR), UPDR: (RTI, SELDR), SELIR: (CAPIR, TLR),
    CAPIR: (SHIR, EX1IR), SHIR: (SHIR, EX1IR), EX1IR: (PAIR, UPIR), PAIR: (PAIR, EX2IR), EX2IR: (SHIR, UPIR),
    UPIR: (RTI, SELDR),
}


def reverse(value, bits):
    out = 0
    for i in range(bits):
        if (value >> i) & 1:
            out |= 1 << (bits - 1 - i)
    return out


class Tap:
    def __init__(self, model):
        self.m = model
        self.kind = model["kind"]
        self.ir_len = model["ir_length"]
        self.state = TLR
        self.ir = 0
        self.instr = model["idcode_instruction"]
        self.dr = 0
        self.dr_len = 1
        self.buf = None
        self.pos = 0
        self.isp = False
        self.started = False
        self.config = None
        self.address = 0
        self.command = 0
        self.words = {}
        self.stripe_reset = False
        self.memory = {}
        self.programmed = 0
        self.status = 0
        self.mode = 0
        self.margin = None
        self.reset()

    def reset(self):
        self.instr = self.m["idcode_instruction"]
        self.isp = False
        self.margin = None

    # The register an instruction selects: (length, captured value).
    def select(self):
        m, i = self.m, self.instr
        if i == m["idcode_instruction"]:
            return 32, m["idcode"]
        if self.kind in ("dunnart", "sfl") and i == m["program"]:
            return m["config_bits"], 0
        if self.kind == "dunnart" and "stripe" in m and self.config is not None:
            if i == m["stripe"]["user0"]:
                return 32, 0
            if i == m["stripe"]["user1"]:
                return 68, 0
        if self.kind == "sfl" and self.started:
            if i == m["user0"]:
                return 32, 0
            if i == m["user1"]:
                if self.command == 0xAB:
                    return m["page_bits"], max(m["silicon_id"], 0)
                if self.command == 0x03:
                    return m["page_bits"], self.words.get(self.address, (1 << m["page_bits"]) - 1)
                return m["page_bits"], 0
        if self.kind == "word_flash" and self.isp:
            if i == m["address_shift"]:
                return m["address_bits"], self.address
            if i == m["program"]:
                return m["width"], 0
            if i == m["read"]:
                if self.address == (1 << m["address_bits"]) - 1 and m["silicon_id"] >= 0:
                    return m["width"], m["silicon_id"]
                return m["width"], self.words.get(self.address, (1 << m["width"]) - 1)
            if m.get("check_status") and i == m["check_status"]:
                return m["status_bits"], self.status
            if m.get("mode_bits") and i == m["enable"]:
                return m["mode_bits"], self.mode
            if any(m.get("margins", [])) and self.margin is not None:
                half = m["width"] // 2
                word = self.words.get(self.address, (1 << m["width"]) - 1)
                if i == m["mcsc"][0]:
                    return half, word & ((1 << half) - 1)
                if i == m["mcsc"][1]:
                    return half, word >> half
            if any(m.get("margins", [])) and i == m["advance"]:
                return 1, 0
        if self.kind == "numbat" and self.isp:
            if i == m["address_shift"]:
                return m["address_bits"], 0
            if i == m["program"]:
                return m["word_bits"], 0
            if i == m["read"]:
                return m["word_bits"], self.numbat_read(self.address)
        return 1, 0

    def numbat_read(self, address):
        m = self.m
        base = m["siid_address"]
        ids = m["siid_words"][0]
        if base <= address < base + len(ids):
            return ids[address - base]
        return self.words.get(address, (1 << m["word_bits"]) - 1)

    def update_ir(self):
        self.instr = self.ir & ((1 << self.ir_len) - 1)
        m, i = self.m, self.instr
        if self.kind == "word_flash":
            if i == m["enable"]:
                self.isp = True
            elif i == m["disable"]:
                self.isp = False
            elif self.isp and i == m["erase"]:
                self.words = {}
                self.status = 0
            elif self.isp and i in m.get("margins", []) and any(m["margins"]):
                self.margin = m["margins"].index(i)
        elif self.kind == "numbat":
            if i in m["enable"]:
                self.isp = True
            elif i in m["disable"]:
                self.isp = False
            elif self.isp and i == m["erase"]:
                self.numbat_erase(self.address)
        elif self.kind in ("dunnart", "sfl") and i == m["startup"] and self.config is not None:
            self.started = True

    def numbat_erase(self, address):
        m = self.m
        start, words = m["ufm_start"], m["ufm_words"]
        if address < start:
            lo, hi = 0, start
        elif address < start + 0x100:
            lo, hi = start, start + 0x100
        else:
            lo, hi = start + 0x100, start + words
        for a in [a for a in self.words if lo <= a < hi]:
            del self.words[a]

    def update_dr(self):
        m, i, value = self.m, self.instr, self.dr
        if self.kind == "word_flash" and self.isp and any(m.get("margins", [])) and i == m["advance"]:
            self.address += 1
            return
        if self.dr_len == 1:
            return
        if self.kind in ("dunnart", "sfl") and i == m["program"]:
            self.config = value
            self.programmed += 1
        elif self.kind == "dunnart" and "stripe" in m and self.config is not None and i == m["stripe"]["user0"]:
            self.stripe_reset = self.stripe_reset or (value >> 24) == 0x01
        elif self.kind == "dunnart" and "stripe" in m and self.stripe_reset and i == m["stripe"]["user1"]:
            address, word, enables = value & 0xFFFFFFFF, (value >> 32) & 0xFFFFFFFF, (value >> 64) & 0xF
            for k in range(4):
                if (enables >> k) & 1:
                    self.memory[address + k] = (word >> (8 * k)) & 0xFF
        elif self.kind == "sfl" and self.started and i == m["user0"]:
            self.command, self.address = value >> 24, value & 0xFFFFFF
            if self.command == 0xC7:
                self.words = {}
        elif self.kind == "sfl" and self.started and i == m["user1"] and self.command == 0x02:
            full = (1 << m["page_bits"]) - 1
            self.words[self.address] = self.words.get(self.address, full) & value
            self.programmed += 1
        elif self.kind == "word_flash":
            if i == m["address_shift"]:
                self.address = value
            elif i == m["program"]:
                full = (1 << m["width"]) - 1
                old = self.words.get(self.address, full)
                if old & value != value:
                    self.status |= 1
                self.words[self.address] = old & value
                self.programmed += 1
            elif m.get("mode_bits") and i == m["enable"]:
                self.mode = value
        elif self.kind == "numbat":
            if i == m["address_shift"]:
                self.address = reverse(value, m["address_bits"])
            elif i == m["program"]:
                full = (1 << m["word_bits"]) - 1
                self.words[self.address] = self.words.get(self.address, full) & value
                self.programmed += 1
                self.address += 1
            elif i == m["read"]:
                self.address += 1

    # The serial flash behind a loader, as bytes, for the report.
    def flash_crc32(self):
        if self.kind != "sfl":
            return None
        page_bytes = self.m["page_bits"] // 8
        full = (1 << self.m["page_bits"]) - 1
        flash = bytearray()
        for p in range(self.m["pages"]):
            flash += self.words.get(p * page_bytes, full).to_bytes(page_bytes, "little")
        return zlib.crc32(bytes(flash))

    # The processor memory over the model's regions, for the report.
    def memory_crc32(self):
        if "stripe" not in self.m:
            return None
        data = bytearray()
        for address, length in self.m["stripe"]["regions"]:
            data += bytes(self.memory.get(address + k, 0) for k in range(length))
        return zlib.crc32(bytes(data))

    def tdo(self):
        if self.state == SHDR:
            return self.buf[self.pos] if self.buf is not None else self.dr & 1
        if self.state == SHIR:
            return self.ir & 1
        return 0

    # One rising TCK edge with this TMS and TDI.
    def clock(self, tms, tdi):
        s = self.state
        if s == SHDR:
            if self.buf is not None:
                self.buf[self.pos] = tdi
                self.pos = (self.pos + 1) % self.dr_len
            else:
                self.dr = (self.dr >> 1) | (tdi << (self.dr_len - 1))
        elif s == SHIR:
            self.ir = (self.ir >> 1) | (tdi << (self.ir_len - 1))
        nxt = NEXT[s][tms]
        self.state = nxt
        if nxt == TLR:
            self.reset()
        elif nxt == CAPDR:
            self.dr_len, self.dr = self.select()
            # Long registers shift through a ring of bits (a shift of a
            # megabit integer per clock would take minutes).
            self.buf = None
            if self.dr_len > 256:
                bits = bin(self.dr)[2:][::-1]
                self.buf = bytearray(self.dr_len)
                for i, c in enumerate(bits[: self.dr_len]):
                    if c == "1":
                        self.buf[i] = 1
                self.pos = 0
        elif nxt == CAPIR:
            self.ir = self.m["ir_capture"]
        elif nxt == UPDR:
            if self.buf is not None:
                ring = self.buf[self.pos:] + self.buf[: self.pos]
                self.dr = int(bytes(48 + b for b in reversed(ring)).decode(), 2)
                self.buf = None
            self.update_dr()
        elif nxt == UPIR:
            self.update_ir()


class Chain:
    def __init__(self, taps):
        self.taps = taps
        self.tck = 0

    def tdo(self):
        return self.taps[-1].tdo()

    def write(self, tck, tms, tdi):
        if tck and not self.tck:
            bit = tdi
            outs = [t.tdo() for t in self.taps]
            for k, t in enumerate(self.taps):
                t.clock(tms, bit)
                bit = outs[k]
        self.tck = tck


def serve(chain, listener):
    conn, _ = listener.accept()
    # OpenOCD gives up when its socket to us is full, so a thread of its own
    # takes everything it sends at once; the chain works through it here.
    chunks = queue.Queue()

    def receive():
        while True:
            data = conn.recv(1 << 20)
            chunks.put(data)
            if not data:
                return

    threading.Thread(target=receive, daemon=True).start()
    out = bytearray()
    with conn:
        while True:
            data = chunks.get()
            if not data:
                break
            for c in data:
                if 48 <= c <= 55:
                    v = c - 48
                    chain.write((v >> 2) & 1, (v >> 1) & 1, v & 1)
                elif c == 82:  # 'R'
                    out.append(48 + chain.tdo())
                elif c == 81:  # 'Q'
                    if out:
                        conn.sendall(out)
                    return
                # reset and blink commands ('r' to 'u', 'B', 'b') change nothing here
            if out:
                conn.sendall(out)
                out.clear()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--report")
    ap.add_argument("--idcode-of", action="append", default=[], help="N=HEX: device N (from 0) answers HEX")
    args = ap.parse_args()
    with open(args.model) as f:
        model = json.load(f)
    devices = model["devices"]
    for item in args.idcode_of:
        n, code = item.split("=")
        devices[int(n)]["idcode"] = int(code, 16)
    chain = Chain([Tap(d) for d in devices])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    listener.settimeout(120)
    try:
        serve(chain, listener)
    except socket.timeout:
        print("jtag_sim: no player connected", file=sys.stderr)
        return 1
    if args.report:
        report = [{"name": t.m["name"], "kind": t.kind, "started": t.started, "programmed": t.programmed,
                   "config_bits": t.m.get("config_bits", 0) if t.config is not None else 0,
                   "flash_crc32": t.flash_crc32(), "memory_crc32": t.memory_crc32()} for t in chain.taps]
        with open(args.report, "w") as f:
            json.dump(report, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
