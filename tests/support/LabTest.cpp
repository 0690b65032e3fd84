/*
 * Builds and enters one lab per suite, only as root; each test then skips without root, or fails
 * with the reason recorded when the lab could not be built.
 */
#include "support/LabTest.h"

std::unique_ptr<LabSession> LabTest::lab_;
std::string LabTest::failure_;

void LabTest::SetUpTestSuite() { SetUpTestSuite(LabSession::Options{}); }

void LabTest::SetUpTestSuite(const LabSession::Options& options) {
  // Without root, lab_ stays null and SetUp skips before looking at it.
  if (LabSession::IsRoot()) lab_ = LabSession::UpAndEnter(failure_, options);
}

void LabTest::TearDownTestSuite() { lab_.reset(); }

void LabTest::SetUp() {
  if (!LabSession::IsRoot()) GTEST_SKIP() << "lab tests need root (they build network namespaces)";
  ASSERT_TRUE(failure_.empty()) << failure_;
  ASSERT_TRUE(lab_ && lab_->Entered());
}
