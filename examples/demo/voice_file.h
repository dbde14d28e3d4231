// The demo's WAV files, with libsndfile: the voice file it plays on one
// call (a short melody, mono 8 kHz), and the check of a caller WAV given
// on the command line. Without libsndfile (the Windows build) there is no
// voice file and no caller WAV can be used.
#ifndef VX_DIVA_EXAMPLES_DEMO_VOICE_FILE_H
#define VX_DIVA_EXAMPLES_DEMO_VOICE_FILE_H

#include <string>

namespace demo {

// Writes the file into the system's temporary folder, under a name of this
// process's own; its name, or "" (and why on standard error) when it
// cannot. The caller removes it.
std::string write_voice_file();

// Main thread, parsing options: "" when path is a WAV file the callers can
// say (mono, 8 kHz), else why not.
std::string caller_wav_problem(const std::string& path);

}  // namespace demo

#endif
