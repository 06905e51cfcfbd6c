#pragma once

class TForm1;

// The ends of a session that are no click on the window reach its close, so
// that the work is kept as a close keeps it: SIGTERM, SIGHUP and SIGINT
// (through a pipe into the event loop), and Qt's session manager asking the
// program to keep its data (the window stays).
namespace SessionEnd {
void Install(TForm1 &form);
}
