#pragma once

// The program without a window (`kelvane --headless`): tracks the configured source until
// Ctrl+C or --seconds, printing one status line (or, with --json, one JSON object) a second.
// Returns the exit code: 0 done, 1 error, 2 bad arguments, 3 another copy is running.
int runHeadless(int argc, char** argv);

// `kelvane --list-sources`: the source list as the Cam page shows it, one name a line
// ("Demo Video" first). Returns the exit code: 0 done, 2 bad arguments.
int listSources(int argc, char** argv);
