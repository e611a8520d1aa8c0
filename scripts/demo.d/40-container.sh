# Object-file containers: sample SRAM Object Files written by confconv for a
# plain device and a processor device, read back by confconv info and by
# packetlens. Sourced by scripts/demo.sh, which defines $bin and run().
container_tmp=$(mktemp -d)
container_status=0
{
  run "$bin/confconv" sample --device FT2020CF484 --seed 1 "$container_tmp/plain.sof" &&
    run "$bin/confconv" info "$container_tmp/plain.sof" &&
    run "$bin/confconv" sample --device SXTA1F484 --seed 2 "$container_tmp/processor.sof" &&
    run "$bin/confconv" info "$container_tmp/processor.sof" &&
    run "$bin/packetlens" "$container_tmp/processor.sof"
} || container_status=$?
rm -rf "$container_tmp"
unset container_tmp
[[ $container_status -eq 0 ]]
