/* A host in C that asks the library for the desktop windows and says what it
 * got, and whether the toolkit came into the process. */
#include <qelba.h>

#include <stdio.h>
#include <string.h>

static int toolkit_loaded(void) {
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[512];
  int found = 0;
  if (maps == NULL) return 0;
  while (fgets(line, sizeof line, maps) != NULL) {
    if (strstr(line, "libgtk-3") != NULL) found = 1;
  }
  fclose(maps);
  return found;
}

int main(void) {
  char reason[256];
  printf("toolkit before: %s\n", toolkit_loaded() ? "loaded" : "absent");
  const int installed = qelba_install_desktop_windows(reason, sizeof reason);
  printf("desktop windows: %s%s\n", installed ? "installed" : "refused: ", reason);
  printf("toolkit after: %s\n", toolkit_loaded() ? "loaded" : "absent");
  return 0;
}
