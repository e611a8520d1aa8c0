# bootforge on the processor samples: boot data for a processor that boots
# from flash (listed by packetlens), and the programming files of one that
# boots from serial. Sourced by scripts/demo.sh ($bin and run are set there).
boot_samples=build/samples/boot
boot_out=$(mktemp -d)
run "$bin/bootforge" "$boot_samples/sxta1f484_flash.sbd" "$boot_samples/sxta1f484.sbi" "$boot_samples/memory.hex" \
  -b "$boot_out/boot" -m "$boot_out/sim"
echo
echo "\$ $bin/packetlens $boot_out/boot.o | head -12"
boot_listing=$("$bin/packetlens" "$boot_out/boot.o")
head -12 <<<"$boot_listing"
run "$bin/bootforge" "$boot_samples/sxta4f672_serial.sbd" "$boot_samples/sxta4f672.psof" "$boot_samples/memory.hex" \
  -s "$boot_out/processor" -p "$boot_out/processor" -r "$boot_out/processor" -x "$boot_out/processor" -a 0
run ls "$boot_out"
rm -rf "$boot_out"
