# Configuration-device conversions of the sample designs, each with its
# memory map report and picture: a serial configuration device, a CFI flash
# with two pages and Intel HEX user data, a Linden device with two pages, an
# older configuration device that needs a cascade, a JTAG Indirect
# Configuration file through a serial flash loader, and a remote update
# appended to a Linden image with its difference file. Two of them are run
# again from the setup files they saved, giving the same files. Sourced by
# scripts/demo.sh, which defines $bin and run().
samples=build/samples/bitstream
demo_cfg=$(mktemp -d)
head -c 4096 /dev/urandom >"$demo_cfg/user.bin"
"$bin/confconv" hex "$demo_cfg/user.bin" -o "$demo_cfg/user.hex" >/dev/null

run "$bin/confconv" convert "$samples/hy215f484.sof" -o "$demo_cfg/serial.pof" \
  --map --map-svg "$demo_cfg/serial.svg"
echo; echo "\$ cat $demo_cfg/serial.map"
tr -d '\r' <"$demo_cfg/serial.map"
run "$bin/confconv" convert "$samples/hy215f484.sof" --page 1 "$samples/ft2040cf780.sof" \
  -o "$demo_cfg/cfi.pof" --device CFI64 --main-block "$demo_cfg/user.hex" \
  --option option_start_address=0x80000 --map --map-svg "$demo_cfg/cfi.svg" --save-setup "$demo_cfg/cfi.cof"
run "$bin/confconv" convert "$samples/hy120f484.sof" --page 1 "$samples/hy125.sof" \
  -o "$demo_cfg/linden.pof" --device CDE --option clock_frequency=50 \
  --map --map-svg "$demo_cfg/linden.svg" --save-setup "$demo_cfg/linden.cof"
run "$bin/confconv" convert "$samples/ft2040cf780.sof" -o "$demo_cfg/cascade.pof" --device CD1 --map
run "$bin/confconv" convert "$samples/hy215f484.sof" -o "$demo_cfg/flash.jic" --device CDS16 \
  --flash-loader HY215F484 --map --map-svg "$demo_cfg/flash.svg"

# The same conversions from their setup files, into another directory.
mkdir "$demo_cfg/again"
run "$bin/confconv" convert --setup "$demo_cfg/cfi.cof" -o "$demo_cfg/again/cfi.pof" --map
run cmp "$demo_cfg/cfi.pof" "$demo_cfg/again/cfi.pof"
run "$bin/confconv" convert --setup "$demo_cfg/linden.cof" -o "$demo_cfg/again/linden.pof"
run cmp "$demo_cfg/linden.pof" "$demo_cfg/again/linden.pof"

# A remote update: a factory image with the update on, then a new design
# appended as page 1 with the difference file.
"$bin/confconv" sample --device HY120F484 --seed 4 --remote-update "$demo_cfg/factory.sof" >/dev/null
"$bin/confconv" sample --device HY120F484 --seed 5 --remote-update "$demo_cfg/app.sof" >/dev/null
run "$bin/confconv" convert "$demo_cfg/factory.sof" -o "$demo_cfg/base.pof" --device CDE
run "$bin/confconv" convert --remote-update "$demo_cfg/base.pof" "$demo_cfg/app.sof" -o "$demo_cfg/update.pof" \
  --diff "$demo_cfg/update-diff.pof" --map --map-svg "$demo_cfg/update.svg"
rm -rf "$demo_cfg"
