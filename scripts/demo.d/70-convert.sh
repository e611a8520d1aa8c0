# Conversions: a sample design and a two-device chain written as Raw Binary,
# Tabular Text and Intel HEX files; srec_cat reads the HEX file back into the
# Raw Binary File's bytes. Sourced by scripts/demo.sh, which defines $bin and run().
samples=build/samples/bitstream
demo_convert=$(mktemp -d)
run "$bin/confconv" convert "$samples/hy215f484.sof" -o "$demo_convert/hy215.rbf"
run "$bin/confconv" convert "$samples/ft2040cf780.sof" -o "$demo_convert/ft2040.ttf"
echo; echo "\$ head -2 $demo_convert/ft2040.ttf"
head -2 "$demo_convert/ft2040.ttf"
run "$bin/confconv" convert "$samples/hy215f484.sof" -o "$demo_convert/hy215.hex" --hex-start 0x20000
run srec_cat "$demo_convert/hy215.hex" -intel -offset -0x20000 -o "$demo_convert/back.bin" -binary
run cmp "$demo_convert/hy215.rbf" "$demo_convert/back.bin"
run "$bin/confconv" convert "$samples/ft2040cf780.sof" "$samples/hy215f484.sof" -o "$demo_convert/chain.rbf" --mode as
rm -rf "$demo_convert"
