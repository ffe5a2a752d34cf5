#pragma once

// The launcher's entry point, in two halves. `main` clears the process's arguments first thing
// and then enters the launcher proper, `ruvo_launcher_main`; on Linux that half lives in a shared
// library the executable loads only after clearing, so that no library of the toolkit is even
// mapped while the process list still shows a link (enter_launcher_linux.cpp).
namespace ruvo {

// Runs the launcher and returns the process's exit status. `argv` must no longer be the kernel's
// argument area (move_process_arguments_aside has been called).
int enter_launcher(int argc, char** argv);

}  // namespace ruvo

extern "C" int ruvo_launcher_main(int argc, char** argv);
