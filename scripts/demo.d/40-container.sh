# Object-file containers: the sample inputs the build makes (build/samples: a
# design for a plain device, a design with a processor memory image and a
# boot-data object file) read back by confconv info and decoded by packetlens.
# Sourced by scripts/demo.sh, which defines $bin and run().
samples=build/samples
run "$bin/confconv" info "$samples/design.sof"
run "$bin/confconv" info "$samples/processor.sof"
run "$bin/packetlens" "$samples/processor.sof"
run "$bin/packetlens" "$samples/boot.o"
# A configuration device's sample is a Programmer Object File of its whole
# memory: one configuration page, erased flash above it.
demo_flash=$(mktemp -d)
run "$bin/confconv" sample --device CFI8 --seed 7 "$demo_flash/flash.pof"
run "$bin/confconv" info "$demo_flash/flash.pof"
rm -rf "$demo_flash"
