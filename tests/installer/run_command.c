/* Runs a command line as Add/Remove Programs runs an entry's uninstall command: as it is
 * written (CreateProcess parses it), waiting for that process to end.
 *   run_command.exe "COMMAND LINE"
 * Prints and ends with the status of the process it started. */
#include <windows.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: run_command.exe \"COMMAND LINE\"\n");
        return 2;
    }
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, argv[1], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        printf("run_command: cannot start %s\n", argv[1]);
        return 90;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    printf("status: %lu\n", status);
    return (int)status;
}
