#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

// Test programs with windows or the Qt main loop: the application object
// lives for the whole run, on the offscreen platform unless one is given,
// with a runtime folder of its own where the session has none.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtimeDir;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
