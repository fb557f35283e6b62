// Small helpers shared by the test suites.
#pragma once

#include <string>

// A fresh empty directory under the system temporary folder, removed at exit.
std::string Test_MakeTempDir(const char* tag);
// Path of a fixture file under tests/fixtures.
std::string Test_DataPath(const std::string& name);
