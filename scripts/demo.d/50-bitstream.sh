# Bitstreams: the build writes one sample design per bitstream family
# (build/samples/bitstream); confconv bitstream lists the vectors of a device's
# configuration bitstream (shown here by its first and last lines), and for a
# flash-based CPLD the flash image size.
# Sourced by scripts/demo.sh, which defines $bin and run().
samples=build/samples/bitstream
for design in dn1020sf484 ft2040cf780 tolm20t144; do
  echo
  echo "\$ $bin/confconv bitstream $samples/$design.sof | (head -4; echo ...; tail -3)"
  vectors=$(mktemp); "$bin/confconv" bitstream "$samples/$design.sof" > "$vectors"
  head -4 "$vectors"; echo "..."; tail -3 "$vectors"
  rm -f "$vectors"
done
run "$bin/confconv" bitstream "$samples/qd7128bt100.sof"
