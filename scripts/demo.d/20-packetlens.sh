# Memory images: a sample boot-data object file written by confconv, decoded
# by packetlens to standard output and to a listing file. Sourced by
# scripts/demo.sh, which defines $bin and run().
packetlens_tmp=$(mktemp -d)
packetlens_status=0
{
  run "$bin/confconv" bootdata-sample "$packetlens_tmp/sample.o" &&
    run "$bin/packetlens" "$packetlens_tmp/sample.o" &&
    run "$bin/packetlens" "$packetlens_tmp/sample.o" -o "$packetlens_tmp/sample.txt" &&
    run head -n 4 "$packetlens_tmp/sample.txt"
} || packetlens_status=$?
rm -rf "$packetlens_tmp"
unset packetlens_tmp
[[ $packetlens_status -eq 0 ]]
