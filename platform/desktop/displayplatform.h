// Which display system the program's windows use. Placing the panel beside the monitor window,
// docking the adjust dialog, raising the running instance from a second start and embedding the
// monitor window in another program's window all need X11: a Wayland compositor lets no client
// place or raise its windows. Under a Wayland session the program therefore runs on the X server
// that the compositor offers its X11 programs (XWayland), where one is there.
#pragma once

namespace vidorra::desktop {

// Chooses Qt's platform before the application object is made: the X11 one under a Wayland
// session that offers an X server (DISPLAY), falling back to Wayland when that cannot be
// reached. A choice of the user's own (QT_QPA_PLATFORM, the -platform argument) stands.
void ChooseDisplayPlatform(int argc, char** argv);

}  // namespace vidorra::desktop
