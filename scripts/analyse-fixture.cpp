// Known faults for scripts/analyse.sh: both analysers must report them in
// the image's configuration before their silence over the driver means
// anything. Never built into anything.
int AnalyseFixture(int Flag) {
  int *Pointer = 0;
  if (Flag != 0) {
    return *Pointer;  // a null dereference
  }
  int Values[4] = {1, 2, 3, 4};
  return Values[Flag + 4];  // past the end
}
