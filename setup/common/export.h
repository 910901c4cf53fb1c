// Marks the functions a setup library hands to the installer; everything else stays hidden.
#pragma once

#define SETUP_EXPORT extern "C" __attribute__((visibility("default")))
