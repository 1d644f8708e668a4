# Builds zk.lng from its header and the item fragments of each subsystem (resources/lng/*.xml).
# Usage: cmake -DOUT=<zk.lng> -DDIR=<resources/lng> -P merge-lng.cmake
file(GLOB fragments "${DIR}/*.xml")
list(SORT fragments)
set(text "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Dictionary>\n")
string(APPEND text "  <Languages>\n    <Name code=\"ru\">Русский</Name>\n    <Name code=\"en\">English</Name>\n  </Languages>\n")
string(APPEND text "  <Charsets>\n    <Charset code=\"ru\">UTF-8</Charset>\n    <Charset code=\"en\">UTF-8</Charset>\n  </Charsets>\n")
foreach(f IN LISTS fragments)
    file(READ "${f}" body)
    string(APPEND text "${body}")
endforeach()
string(APPEND text "</Dictionary>\n")
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
