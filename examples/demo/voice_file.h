// The voice file the demo plays on one call: a short melody written as a
// mono 8 kHz WAV with libsndfile. Without libsndfile (the Windows build)
// there is none.
#ifndef VX_DIVA_EXAMPLES_DEMO_VOICE_FILE_H
#define VX_DIVA_EXAMPLES_DEMO_VOICE_FILE_H

#include <string>

namespace demo {

// Writes the file into the system's temporary folder; its name, or "".
std::string write_voice_file();

}  // namespace demo

#endif
