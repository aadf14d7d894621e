// Where the installed help pages are. Compiled apart from the other units:
// the shared library names the installed data directory, the white-box
// archive the tests link names one in the build tree, so that tests read the
// tree they built whatever is installed on the machine.
#include "help_viewer.h"

namespace kyvek::setup {

const char* installed_data_dir() { return KYVEK_DATA_DIR; }

}  // namespace kyvek::setup
