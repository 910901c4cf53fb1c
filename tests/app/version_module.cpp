// A module whose version block has English strings only.
extern "C" int VersionModuleMarker() {
    return 1;
}
