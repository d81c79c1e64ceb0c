#include <QApplication>

#include "tools/packettest/MainUnit.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TMainForm MainForm;
  MainForm.show();
  return QApplication::exec();
}
