# cmake -DIN=source.md -DOUT=packaged.md -P ZubxPackagedDoc.cmake
# A document as the packages ship it: its mentions and links of other
# documents by source-tree path name the installed copies instead, and links
# to documents that no package ships (bench/, docs/robustness.md) become
# plain text naming the source tree.
file(READ ${IN} text)
foreach(pair
    "../README.md=/usr/share/doc/zubx/README.md"
    "../docs/link.md=/usr/share/doc/zubx/link.md"
    "docs/behaviour.md=/usr/share/doc/zubx/behaviour.md"
    "docs/install.md=/usr/share/doc/zubx/install.md"
    "docs/link.md=/usr/share/doc/zubx/link.md"
    "tools/README.md=/usr/share/doc/zubx/tools-README.md"
    "samples/README.md=/usr/share/doc/zubx/examples/README.md"
    "subagent/README.md=/usr/share/doc/libzubx-subagent-dev/README.md"
    "python/README.md=/usr/share/doc/python3-zubx/README.md"
    "python3 python/examples/=python3 /usr/share/doc/python3-zubx/examples/")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
string(REGEX REPLACE "\\[([^]\n]+)\\]\\(((\\.\\./)?[a-z]+/[^)\n ]+\\.md)\\)" "\\1 (in the zubX source tree)" text "${text}")
file(WRITE ${OUT} "${text}")
