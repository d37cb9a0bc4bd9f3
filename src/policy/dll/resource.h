#pragma once
// Resource ids of the library (shared by the .rc file and the code).
#define IDS_PROJNAME 101
#define IDR_ZOZAD 101
#define IDR_KWPOLICYPROVIDER 102
#define IDR_ABOUTINFOPROVIDER 103
