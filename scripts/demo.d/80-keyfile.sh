# Key programming files: the STAPL program (compressed byte code, with the
# STAPL text and an SVF program beside it) that programs a design-security
# key into a family-6 device over JTAG, from the sample design and a sample
# key (a made-up key, not one to use); stapl-info reads it back without
# showing the key.
# Sourced by scripts/demo.sh, which defines $bin and run().
samples=build/samples/bitstream
demo_key=$(mktemp -d)
printf '%s\n' 00112233445566778899aabbccddeeff > "$demo_key/sample.key"
run "$bin/confconv" keyfile "$samples/hy215f484.sof" --key "$demo_key/sample.key" -o "$demo_key/hy215.kpf"
run "$bin/confconv" stapl-info "$demo_key/hy215.kpf"
run "$bin/confconv" convert "$samples/hy215f484.sof" --key "$demo_key/sample.key" -o "$demo_key/secure.rbf" \
    --key-program-file "$demo_key/secure.kpf"
rm -rf "$demo_key"
