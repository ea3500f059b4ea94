# cmake -DINPUT=HwidVectors.json -DOUTPUT=file.cpp -P EmbedVectors.cmake:
# the file's bytes as a char array, which has no length limit in any
# compiler (a string literal has, in MSVC).
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp "// Made by the build from HwidVectors.json.\n#include \"testsupport/HwidVectors.h\"\n\n"
    "namespace quorvel::testsupport {\nconst char HwidVectorsJson[] = {${bytes}'\\0'};\n"
    "const std::size_t HwidVectorsJsonSize = sizeof HwidVectorsJson - 1;\n}  // namespace quorvel::testsupport\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
