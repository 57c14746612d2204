# Writes OUTPUT as a C++ source holding the bytes of INPUT as vr_embedded_<IDENT>.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
"#include <string_view>\n"
"namespace {\nconst char data[] = {${bytes} 0};\n}\n"
"extern const std::string_view vr_embedded_${IDENT};\n"
"const std::string_view vr_embedded_${IDENT}(data, ${size});\n")
