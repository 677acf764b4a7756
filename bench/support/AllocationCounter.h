#pragma once

// Calls of the global operator new in this program so far (the benchmark binary replaces
// operator new to count them).
long allocationCount();
