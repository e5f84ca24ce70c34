// The usage text, shown when the console is started without a command word.
#pragma once

void PrintUsage();
