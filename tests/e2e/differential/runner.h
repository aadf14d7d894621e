// Runs a call sequence on one connection and writes its transcript: each
// call's return code, its diagnostic records (state, native error, message)
// and every output ODBC defines, one call a line, flushed as it goes so that
// a run that ends in a crash leaves what it did up to the crash.
#ifndef KYVEK_TESTS_E2E_DIFFERENTIAL_RUNNER_H
#define KYVEK_TESTS_E2E_DIFFERENTIAL_RUNNER_H

#include <cstdio>
#include <string>

#include "sequence.h"

namespace kyvek::difftest {

// Runs the sequence on a connection made with the string; false when the
// connection failed (the reason is in the transcript). every_byte: each
// value read shows every byte of its buffer, not only those ODBC defines.
bool run_sequence(const std::string& connect, const Sequence& seq, std::FILE* out, bool every_byte = false);

// Makes the tables the calls read (dt, 300 rows of several types) and write
// (dtw); "" or what failed.
std::string prepare_tables(const std::string& connect, bool postgres);

}  // namespace kyvek::difftest

#endif
