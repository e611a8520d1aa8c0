# Intel HEX: any binary file written as Intel HEX and read back, with the data
# runs listed. Sourced by scripts/demo.sh, which defines $bin and run().
demo_hex=$(mktemp -d)
head -c 70000 /dev/urandom > "$demo_hex/data.bin"
run "$bin/confconv" hex "$demo_hex/data.bin" -o "$demo_hex/data.hex" --start 0x10000
run "$bin/confconv" unhex "$demo_hex/data.hex" -o "$demo_hex/back.bin" --list
run cmp "$demo_hex/data.bin" "$demo_hex/back.bin"
rm -rf "$demo_hex"
