// The log window (being written).
#include "ULog.h"

TForm2* Form2 = nullptr;

void AddLogLine(const std::string&) {}
