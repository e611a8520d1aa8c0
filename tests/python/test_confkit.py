"""Tests of the installed confkit Python module against confconv's results."""

import os
import re
import sys
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

import confkit

BUILD = Path(os.environ["CONFKIT_BUILD_DIR"])
SOURCE = Path(os.environ["CONFKIT_SOURCE_DIR"])
CONFCONV = BUILD / "bin" / "confconv"
DESIGN = BUILD / "samples" / "design.sof"
ENCRYPTING = BUILD / "samples" / "bitstream" / "hy215f484.sof"  # takes 128- and 256-bit keys
KEY_256 = bytes(range(0xA0, 0xC0))


def confconv(*args):
    return subprocess.run([str(CONFCONV), *map(str, args)], capture_output=True, text=True, check=True).stdout


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()


class LookupTest(unittest.TestCase):
    def test_shows_what_confconv_lookup_shows(self):
        for name in ["FT2020CF484", "hy215f484", "HY215F484", "0x020120FF", "QD7128BT100"]:
            with self.subTest(name=name):
                self.assertEqual(str(confkit.lookup(name)) + "\n", confconv("lookup", name))

    def test_capabilities(self):
        device = confkit.lookup("HY215F484")
        self.assertEqual(device.name, "HY215F484")
        self.assertEqual(device.aes_key_bits, [128, 256])
        self.assertIsNone(device.idcode)
        self.assertEqual(confkit.lookup("FT2020CF484").aes_key_bits, [])
        self.assertEqual(confkit.lookup("0x020120FF").idcode, 0x020120FF)
        self.assertIn("HY215F484", confkit.devices())

    def test_unknown_names_raise(self):
        for name, text in [("NOSUCHDEVICE", "no device matches 'NOSUCHDEVICE'"),
                           ("0x123456789", "'0x123456789' is not a 32-bit IDCODE"),
                           ("0x00000000", "no device matches '0x00000000'")]:
            with self.subTest(name=name), self.assertRaises(confkit.Error) as caught:
                confkit.lookup(name)
            self.assertEqual(str(caught.exception), "lookup failed: " + text)


class ReadTest(Scratch):
    def test_device_user_code_checksum_and_data(self):
        info = confconv("info", DESIGN)
        f = confkit.read(str(DESIGN))
        self.assertEqual(f.device.name, "FT2020CF484")
        self.assertEqual(f.user_code, int(re.search(r"JTAG User Code: (0x[0-9a-f]+)", info).group(1), 16))
        self.assertEqual(f.bit_count, int(re.search(r"^Bits: (\d+)", info, re.M).group(1)))
        self.assertIsInstance(f.checksum, int)
        self.assertEqual(len(f.data), f.bit_count // 8)
        self.assertTrue(f.data.readonly)
        with self.assertRaises(TypeError):
            f.data[0] = 1

    def test_data_view_outlives_the_object(self):
        f = confkit.read(str(DESIGN))
        expected = bytes(f.data)
        view = f.data
        del f
        self.assertEqual(bytes(view), expected)

    def test_failures_raise_with_messages(self):
        truncated = self.dir / "truncated.sof"
        truncated.write_bytes(DESIGN.read_bytes()[:200])
        for path in [self.dir / "missing.sof", truncated]:
            with self.subTest(path=path.name), self.assertRaises(confkit.Error) as caught:
                confkit.read(str(path))
            error = caught.exception
            self.assertTrue(str(error).startswith("read failed: "), str(error))
            self.assertTrue(any(m.kind == "Error" for m in error.messages), error.messages)
            self.assertEqual(confkit.messages()[-1].text, error.messages[-1].text)


class BitstreamTest(Scratch):
    def expected_rbf(self, *args):
        out = self.dir / "expected.rbf"
        confconv("convert", "--quiet", *args, "-o", out)
        return out.read_bytes()

    def test_equals_confconv_convert(self):
        key_file = self.dir / "key.txt"
        key_file.write_text(KEY_256.hex() + "\n")
        for design, kwargs, args in [
            (DESIGN, {}, []),
            (ENCRYPTING, {"mode": "fpp"}, ["--mode", "fpp"]),
            (ENCRYPTING, {"compress": True}, ["--compress"]),
        ]:
            with self.subTest(design=design.name, options=kwargs.keys()):
                rbf = self.expected_rbf(design, *args)
                self.assertEqual(confkit.bitstream(str(design), **kwargs), rbf)

    def test_encrypted_like_confconv_convert(self):
        # Every encryption draws a fresh counter, so two encryptions differ in
        # their encrypted bytes; the layout and everything before the
        # encrypted block are the same.
        plain = confkit.bitstream(str(ENCRYPTING))
        key_file = self.dir / "key.txt"
        for key in [KEY_256, bytearray(KEY_256[:16])]:
            key_file.write_text(bytes(key).hex() + "\n")
            with self.subTest(bits=8 * len(key)):
                rbf = self.expected_rbf(ENCRYPTING, "--key", key_file)
                ours = confkit.bitstream(str(ENCRYPTING), key=key)
                self.assertEqual(len(ours), len(rbf))
                self.assertNotEqual(ours, plain)
                same = next(i for i in range(len(rbf)) if rbf[i] != plain[i])
                self.assertEqual(ours[:same], rbf[:same])

    def test_chain(self):
        self.assertEqual(confkit.bitstream([DESIGN, ENCRYPTING]), self.expected_rbf(DESIGN, ENCRYPTING))

    def test_the_key_is_never_shown(self):
        secret = bytes.fromhex("5A" * 16)
        for design in [DESIGN, ENCRYPTING]:
            with self.subTest(design=design.name):
                # The plain device refuses any key; the encrypting device takes
                # none in fast passive parallel mode.
                with self.assertRaises(confkit.Error) as caught:
                    confkit.bitstream(str(design), mode="fpp" if design == ENCRYPTING else "ps", key=secret)
                shown = str(caught.exception) + repr(caught.exception) + repr(caught.exception.messages)
                shown += "".join(m.text for m in caught.exception.messages)
                self.assertNotIn("5a5a", shown.lower())
        for bad in [bytes(15), "00" * 16]:
            with self.subTest(key=type(bad).__name__), self.assertRaises((ValueError, TypeError)) as caught:
                confkit.bitstream(str(ENCRYPTING), key=bad)
            self.assertNotIn("0000", str(caught.exception))

    def test_failures_raise(self):
        for design, kwargs in [(self.dir / "missing.sof", {}), (DESIGN, {"compress": True, "mode": "fpp"}),
                               (BUILD / "samples" / "bitstream" / "qd7128bt100.sof", {})]:
            with self.subTest(design=design.name, options=kwargs), self.assertRaises(confkit.Error):
                confkit.bitstream(str(design), **kwargs)
        with self.assertRaises(ValueError):
            confkit.bitstream(str(DESIGN), mode="jtag")

    def test_calls_from_threads_give_the_same_bytes(self):
        expected = confkit.bitstream(str(DESIGN))
        results = []

        def build():
            results.append(confkit.bitstream(str(DESIGN)))

        threads = [threading.Thread(target=build) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [expected] * 4)


class ConvertTest(Scratch):
    def test_raw_outputs_equal_confconv_convert(self):
        serial_pof = self.dir / "cds4.pof"
        confconv("sample", "--quiet", "--device", "CDS4", "--seed", "3", serial_pof)
        for designs, name, kwargs, args in [
            ([DESIGN], "out.rbf", {}, []),
            ([DESIGN, ENCRYPTING], "chain.ttf", {"compress": True}, ["--compress"]),
            ([ENCRYPTING], "out.hex", {"mode": "fpp", "hex_start": 0x20000}, ["--mode", "fpp", "--hex-start", "0x20000"]),
            ([DESIGN], "down.hex", {"hex_start": 0xFFFFF, "hex_count_down": True},
             ["--hex-start", "0xFFFFF", "--hex-count-down"]),
            ([serial_pof], "image.rpd", {}, []),
        ]:
            with self.subTest(output=name):
                ours, theirs = self.dir / ("ours-" + name), self.dir / ("theirs-" + name)
                report = confkit.convert([str(d) for d in designs], str(ours), **kwargs)
                confconv("convert", "--quiet", *designs, *args, "-o", theirs)
                self.assertEqual(ours.read_bytes(), theirs.read_bytes())
                self.assertEqual(len(report), 1)
                self.assertTrue(report[0].endswith(" ; " + str(ours)), report)

    def test_refusals_leave_no_file(self):
        out = self.dir / "out.rbf"
        for kwargs, error in [({"mode": 2}, confkit.Error), ({"mode": 9}, ValueError), ({"compress": True, "mode": "fpp"}, confkit.Error),
                              ({"hex_start": 16}, ValueError), ({"key": bytes(16)}, confkit.Error)]:
            with self.subTest(options=kwargs), self.assertRaises(error):
                confkit.convert(str(DESIGN), str(out), **kwargs)
            self.assertFalse(out.exists())
        with self.assertRaises(ValueError):
            confkit.convert(str(DESIGN), str(self.dir / "out.xyz"))
        # An output is never one of the inputs.
        copy = self.dir / "design.rbf"
        copy.write_bytes(DESIGN.read_bytes())
        link = self.dir / "design.sof"
        link.symlink_to(copy)
        with self.assertRaises(confkit.Error) as caught:
            confkit.convert(str(link), str(copy))
        self.assertIn("cannot write", str(caught.exception))
        self.assertEqual(copy.read_bytes(), DESIGN.read_bytes())


def sample(name):
    return BUILD / "samples" / "bitstream" / (name + ".sof")


class ConfigurationDeviceTest(Scratch):
    """Configuration-device files from confkit.convert against confconv convert's, file by file."""

    def setUp(self):
        super().setUp()
        self.ours, self.theirs = self.dir / "ours", self.dir / "theirs"
        for side in (self.ours, self.theirs):
            side.mkdir()
            confkit.write_hex(bytes(range(256)) * 16, str(side / "user.hex"))
            for design, seed in [("factory", "4"), ("app", "5")]:
                confconv("sample", "--quiet", "--device", "HY120F484", "--seed", seed, "--remote-update",
                         side / (design + ".sof"))

    INPUTS = {"user.hex", "factory.sof", "app.sof"}

    def both(self, designs, output, kwargs, args, keep=()):
        """Runs the conversion both ways, each side in a directory holding only its inputs and the files kept."""
        for side in (self.ours, self.theirs):
            for f in side.iterdir():
                if f.name not in self.INPUTS and f.name not in keep:
                    f.unlink()
        report = confkit.convert([str(self.ours / d) if not str(d).startswith("/") else str(d) for d in designs],
                                 str(self.ours / output), **kwargs)
        subprocess.run([str(CONFCONV), "convert", "--quiet", *map(str, designs), *args, "-o", output],
                       cwd=self.theirs, check=True, capture_output=True)
        return report

    def written(self, side, keep=()):
        """The files a side wrote, by name, with both sides' directory names made the same."""
        return {f.name: f.read_bytes().replace(bytes(self.ours), b"DIR").replace(bytes(self.theirs), b"DIR")
                for f in side.iterdir() if f.name not in self.INPUTS and f.name not in keep}

    def test_files_equal_confconv_convert(self):
        hy215, ft2040 = sample("hy215f484"), sample("ft2040cf780")
        for designs, output, kwargs, args in [
            ([hy215], "serial.pof", {"map": True, "map_svg": "@serial.svg", "save_setup": "@s.cof"},
             ["--map", "--map-svg", "serial.svg", "--save-setup", "s.cof"]),
            ([hy215], "cfi.pof", {"pages": {1: [str(ft2040)]}, "device": "CFI64", "main_block": "@user.hex",
                                  "options": {"option_start_address": 0x80000}, "map": True},
             ["--page", "1", ft2040, "--device", "CFI64", "--main-block", "user.hex",
              "--option", "option_start_address=524288", "--map"]),
            ([sample("hy120f484")], "linden.pof", {"pages": {1: {"designs": [str(sample("hy125"))], "name": "app"}},
                                                   "device": "CDE", "options": {"clock_frequency": 50}, "map": True},
             ["--page", "1", sample("hy125"), "--page-name", "app", "--device", "CDE",
              "--option", "clock_frequency=50", "--map"]),
            ([hy215], "flash.jic", {"device": "CDS16", "flash_loader": "HY215F484", "map": True},
             ["--device", "CDS16", "--flash-loader", "HY215F484", "--map"]),
            ([hy215], "flash.hexout", {}, []),
            ([hy215], "checked.pof", {"check": True, "save_setup": "@c.cof"}, ["--check", "--save-setup", "c.cof"]),
        ]:
            with self.subTest(output=output):
                # "@NAME" is a file of our side (confconv runs in its side's directory).
                kwargs = {k: str(self.ours / v[1:]) if isinstance(v, str) and v.startswith("@") else v
                          for k, v in kwargs.items()}
                self.both(designs, output, kwargs, args)
                ours, theirs = self.written(self.ours), self.written(self.theirs)
                self.assertEqual(sorted(ours), sorted(theirs))
                self.assertTrue(ours)
                for name in ours:
                    self.assertEqual(ours[name], theirs[name], name)

    def test_images_updates_and_setups_equal_confconv_convert(self):
        # A Linden device's file as Intel HEX and as a flash image; a remote
        # update with its difference file; the setup file converted again.
        for side in (self.ours, self.theirs):
            confconv("convert", "--quiet", side / "factory.sof", "-o", side / "base.pof", "--device", "CDE")
            confconv("convert", "--quiet", sample("hy215f484"), "-o", side / "serial.pof",
                     "--save-setup", side / "serial.cof")
        keep = ("base.pof", "serial.pof", "serial.cof")
        for designs, output, kwargs, args in [
            (["base.pof"], "base.hex", {}, []),
            (["serial.pof"], "flash.bin", {"fill": 0}, ["--fill", "0"]),
            (["app.sof"], "update.pof",
             {"remote_update": str(self.ours / "base.pof"), "diff": str(self.ours / "diff.pof")},
             ["--remote-update", "base.pof", "--diff", "diff.pof"]),
            ([], "again.pof", {"setup": str(self.ours / "serial.cof")}, ["--setup", "serial.cof"]),
        ]:
            with self.subTest(output=output):
                self.both(designs, output, kwargs, args, keep=keep)
                ours, theirs = self.written(self.ours, keep), self.written(self.theirs, keep)
                self.assertIn(output, ours)
                self.assertEqual(sorted(ours), sorted(theirs))
                for name in ours:
                    self.assertEqual(ours[name], theirs[name], name)

    def test_keys_encrypt_like_confconv_convert_and_are_never_shown(self):
        key_file = self.dir / "key.txt"
        key_file.write_text(KEY_256.hex() + "\n")
        plain = self.dir / "plain.pof"
        confkit.convert(str(ENCRYPTING), str(plain))
        theirs = self.dir / "theirs.pof"
        confconv("convert", "--quiet", ENCRYPTING, "--key", key_file, "-o", theirs)
        for kwargs in [{"key": KEY_256}, {"key": bytearray(KEY_256)}, {"key_file": str(key_file)},
                       {"key_file": str(key_file), "aes": 256}]:
            with self.subTest(options=list(kwargs)):
                ours = self.dir / "ours.pof"
                confkit.convert(str(ENCRYPTING), str(ours), **kwargs)
                self.assertEqual(len(ours.read_bytes()), len(theirs.read_bytes()))
                self.assertNotEqual(ours.read_bytes(), plain.read_bytes())
                shown = repr(confkit.messages()) + "".join(m.text for m in confkit.messages())
                self.assertNotIn(KEY_256.hex().upper(), shown.upper())
        # The key's programming files (byte code, STAPL text, SVF) are
        # confconv's.
        confconv("convert", "--quiet", ENCRYPTING, "--key", key_file, "--key-program-file", self.dir / "theirs-key",
                 "-o", self.dir / "theirs.rbf")
        confkit.convert(str(ENCRYPTING), str(self.dir / "ours.rbf"), key=KEY_256,
                        key_program_file=str(self.dir / "ours-key"))
        for suffix in ["", ".jam", ".svf"]:
            with self.subTest(key_program_file=suffix):
                self.assertEqual((self.dir / ("ours-key" + suffix)).read_bytes(),
                                 (self.dir / ("theirs-key" + suffix)).read_bytes())
        # A key the device does not take, or of the wrong size, fails with
        # texts that never hold it.
        for kwargs, error in [({"key_file": str(key_file), "aes": 128}, confkit.Error),
                              ({"key": KEY_256, "key_file": str(key_file)}, ValueError),
                              ({"key": KEY_256[:20]}, ValueError),
                              ({"key_program_file": str(self.dir / "refused.jbc")}, ValueError)]:
            with self.subTest(refused=list(kwargs)), self.assertRaises(error) as caught:
                confkit.convert(str(ENCRYPTING), str(self.dir / "refused.pof"), **kwargs)
            self.assertNotIn(KEY_256.hex().upper(), (str(caught.exception) + repr(confkit.messages())).upper())
            self.assertFalse((self.dir / "refused.pof").exists())

    def test_refusals_raise_and_leave_no_file(self):
        for output, kwargs, error, text in [
            ("out.jic", {}, ValueError, "--flash-loader"),  # a .jic without its flash loader
            ("out.pof", {"device": "NOSUCHDEVICE"}, confkit.Error, "convert failed"),
            ("out.pof", {"options": {"no_such_option": 1}}, ValueError, "not an option"),
            ("out.pof", {"options": {"use_internal_clock": True}}, confkit.Error, "does not apply"),
            ("out.pof", {"pages": {9: []}}, ValueError, "page number"),
            ("out.pof", {"unknown": 1}, TypeError, "unknown"),
            ("out.xyz", {}, ValueError, "names no programming file type"),
        ]:
            with self.subTest(options=kwargs):
                with self.assertRaises(error) as caught:
                    confkit.convert(str(sample("hy215f484")), str(self.dir / output), **kwargs)
                self.assertIn(text, str(caught.exception))
            self.assertEqual(list(self.dir.glob("out*")), [])


class HexTest(Scratch):
    def test_equals_confconv_hex_and_reads_back(self):
        data = bytes(range(256)) * 300 + b"\x01\x02\x03"
        binary = self.dir / "data.bin"
        binary.write_bytes(data)
        for start, count_down in [(0, False), (0x1FFF0, False), (0x7FFFF, True)]:
            with self.subTest(start=start, count_down=count_down):
                ours = self.dir / "ours.hex"
                theirs = self.dir / "theirs.hex"
                confkit.write_hex(data, str(ours), start=start, count_down=count_down)
                confconv("hex", "--quiet", binary, "-o", theirs, "--start", hex(start),
                         *(["--count-down"] if count_down else []))
                self.assertEqual(ours.read_bytes(), theirs.read_bytes())
                runs = confkit.read_hex(str(ours))
                if not count_down:
                    self.assertEqual(b"".join(r for _, r in runs), data)
                    self.assertEqual(runs[0][0], start)

    def test_bad_hex_raises_with_the_line(self):
        bad = self.dir / "bad.hex"
        bad.write_text(":0100000041BF\r\n:00000001FF\r\n")
        with self.assertRaises(confkit.Error) as caught:
            confkit.read_hex(str(bad))
        self.assertTrue(caught.exception.messages)
        with self.assertRaises(ValueError):
            confkit.write_hex(bytes(16), str(self.dir / "x.hex"), start=0xFFFFFFF8)


class PackageTest(unittest.TestCase):
    def test_stubs_name_every_public_name(self):
        stubs = (Path(confkit.__file__).parent / "__init__.pyi").read_text()
        for name in confkit.__all__:
            with self.subTest(name=name):
                self.assertRegex(stubs, rf"(def|class) {name}\b")

    @unittest.skipUnless(os.environ.get("CONFKIT_TEST_SANITIZED"), "a build without the sanitizers")
    def test_runs_under_the_sanitizers(self):
        # The module of a sanitizer build runs with the sanitizers' runtime
        # in the interpreter, which then checks every call of these tests.
        maps = Path("/proc/self/maps").read_text()
        self.assertIn("libasan", maps)
        self.assertIn("libubsan", maps)

    def test_readme_example_runs(self):
        readme = (SOURCE / "README.md").read_text()
        section = readme[readme.index("## Using the library"):]
        example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        with tempfile.TemporaryDirectory() as scratch:
            env = dict(os.environ, CONFKIT_SAMPLE=str(DESIGN))
            result = subprocess.run([sys.executable, "-c", example], cwd=scratch,
                                    env=env, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("FT2020CF484", result.stdout)


if __name__ == "__main__":
    unittest.main()
