// What each capture driver remembers for the user, as capture drivers kept their settings in the
// user's part of the registry: per device its capture format (size and pixel format), its input,
// its video standard and its picture levels; and which device the user chose in the video source
// dialog (that device is driver 0 from then on, while it is present).
//
// Everything lives under HKEY_CURRENT_USER "Software\Vidorra\VideoCapture" of the platform's
// registry (a hive in the system root): the value "Device" names the chosen device, and the key
// "Devices\<device key>" holds one device's values "Width", "Height", "Compression", "Input",
// "Standard", "Brightness", "Contrast", "Saturation" and "Hue" (REG_DWORD each). A device key is
// stable across starts and plugging: "testsignal" for the test signal device, and for a V4L2
// device its driver, card name and bus position (never its /dev node, which changes with the
// order devices appear in).
//
// Values read back are checked like any other request to the device: a value the device refuses
// (a size it no longer offers, an input it lacks, a damaged value) is left out, and the device
// keeps what it has. Every function runs on the UI thread or, for one control, on the thread
// that sets it; the registry serialises its own reads and writes.
#pragma once

#include <string>

#include "platform/avicap/device.h"

namespace avicap {

// Applies what was kept for the device with `key`; missing or refused values change nothing.
void RestoreDriverSettings(const std::string& key, CaptureDevice& device);

// Keeps the device's current format, input, standard and levels for `key`.
void SaveDriverSettings(const std::string& key, CaptureDevice& device);

// Keeps one control's value (after the device took it).
void SaveDriverControl(const std::string& key, Control control, long value);

// The key of the device the user chose; empty when none was chosen.
std::string ChosenDeviceKey();
void SetChosenDeviceKey(const std::string& key);

}  // namespace avicap
