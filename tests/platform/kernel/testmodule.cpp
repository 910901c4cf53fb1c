// A small shared object the module and version-information tests load: named exports, exports by
// ordinal, and a version block.
extern "C" {

__attribute__((visibility("default"))) int TestModuleAnswer() {
    return 42;
}
__attribute__((visibility("default"))) int ORDINAL_5() {
    return 5;
}
__attribute__((visibility("default"))) int ORDINAL_11() {
    return 11;
}
}
