// Small helpers shared by the test suites.
#pragma once

#include <string>

// A fresh empty directory under the system temporary folder, removed at exit.
std::string Test_MakeTempDir(const char* tag);
// Path of a fixture file under tests/fixtures.
std::string Test_DataPath(const std::string& name);
// A file's bytes, or "<missing>" when it cannot be read.
std::string Test_ReadFile(const std::string& path);

// Holds a lock shared by every test process of the machine while it lives:
// tests that need one fixed resource (a port the runner always uses) take
// the same name, so that ctest's parallel runs take turns instead of
// reaching each other's peers.
class Test_MachineLock {
public:
    explicit Test_MachineLock(const std::string& name);
    ~Test_MachineLock();
    Test_MachineLock(const Test_MachineLock&) = delete;
    Test_MachineLock& operator=(const Test_MachineLock&) = delete;

private:
    int m_fd = -1;
};

// Sets an environment variable (unsets it for null) for the processes started
// in its scope.
class Test_ScopedEnv {
public:
    Test_ScopedEnv(const char* name, const char* value);
    ~Test_ScopedEnv();
    Test_ScopedEnv(const Test_ScopedEnv&) = delete;
    Test_ScopedEnv& operator=(const Test_ScopedEnv&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};
