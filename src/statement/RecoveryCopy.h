#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "statement/GridModel.h"

// A copy of the window's work kept against a close without Save: both tables'
// cells as texts (so an invalid text survives too), their shapes, RecordCount
// and the two counts' captions. Copies live in the user's state folder,
// private to the user, one file per window.
struct RecoveryTables
{
    GridModel *grids[2];
    std::int32_t recordCount = 0;
    std::string label4;
    std::string label7;
};

// $XDG_STATE_HOME/payroll when that is an absolute path, else
// $HOME/.local/state/payroll; empty when neither can be told.
std::string RecoveryFolder();
// Makes the folder (and those above it) where missing, and keeps it 0700.
// Throws EInOutError.
void MakeRecoveryFolder(const std::string &folder);

// Writes the copy whole or not at all: into a hidden file beside `path`,
// forced onto the disk, then renamed over it. The file is 0600 whatever the
// umask. Throws EInOutError (the old copy, if any, stays).
void WriteRecoveryCopy(const std::string &path, const RecoveryTables &tables);
// Reads a copy into the tables' grids, which it fills before it sets their
// shapes. Throws EInOutError for a file that cannot be read or is not a whole copy.
void ReadRecoveryCopy(const std::string &path, RecoveryTables &tables);
// The newest copy in the folder by time of writing, if any.
std::optional<std::string> LatestRecoveryCopy(const std::string &folder);
