// A fresh bundle and save area for each test, with small helpers to put and
// look at files in them.
#pragma once

#include <gtest/gtest.h>

#include <string>

class FileRootsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file below the bundle / save area (folders made as needed).
    void PutBundle(const std::string& name, const std::string& bytes);
    void PutSave(const std::string& name, const std::string& bytes);
    // Contents of a file below the save area / bundle, or "<missing>".
    std::string SaveFile(const std::string& name) const;
    std::string BundleFile(const std::string& name) const;

    std::string m_bundle, m_save, m_outside;
};
