# Programming control data: the record of one device found by its ordering
# code, summarised, and the full record (summary and JSON form) of a serial
# configuration device. Sourced by scripts/demo.sh, which defines $bin and run().
run "$bin/confconv" pcf HY215F484C6 --summary
run "$bin/confconv" pcf cds4
