# Device index: the first devices of the shipped list, and lookups by ordering
# code and by IDCODE. Sourced by scripts/demo.sh ($bin and run are set there).
echo
echo "\$ $bin/confconv devices | head -20"
devices_listing=$("$bin/confconv" devices)
head -20 <<<"$devices_listing"
run "$bin/confconv" lookup hy110f780c5
run "$bin/confconv" lookup 0x020AE0FF
