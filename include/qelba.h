/*
 * qelba: the loan statement printer of the employees' fund.
 *
 * The host selects a loan, leaves its record in the loan record buffer
 * "MSP" (and the company header in "MAM"), sets GLO:EMPRESA and GLO:USUARIO,
 * and calls QELBA(). The run prints the statement of that loan and answers
 * in GLOBALRESPONSE: 1 when the statement was produced, 2 when it was not.
 *
 * Record buffers, the database connection, GLOBALREQUEST and GLOBALRESPONSE
 * are the calling thread's own; the GLO: and SYF: globals, the window
 * services and the output choice are one set for the whole process.
 *
 * Texts in record buffers and globals are in code page 1252, as the host
 * keeps them; texts handed to the window services are UTF-8.
 *
 * No function of this header throws or keeps a pointer it was given past
 * its return, except where said.
 */
#ifndef QELBA_H_
#define QELBA_H_

#include <stddef.h>

#if defined(QELBA_BUILDING_LIBRARY)
#define QELBA_API __attribute__((visibility("default")))
#else
#define QELBA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the statement of the loan in the calling thread's MSP buffer. */
QELBA_API void QELBA(void);

/* Opens the SQLite database file `path` for the calling thread, replacing
 * any it had. The file must exist and hold every table and column of the
 * reference schema; it is never created. Returns 0 on success; otherwise -1
 * and, when `error` is not NULL, a message naming the file and what is
 * wrong (cut to error_size - 1 bytes, zero-terminated). */
QELBA_API int qelba_open_database(const char* path, char* error, size_t error_size);

/* Closes the calling thread's database. */
QELBA_API void qelba_close_database(void);

/* The calling thread's buffer of the record with this prefix ("MSP", "CMP",
 * "EMP", "TNM", "FPF", "MAM", "LIB", "CPR", "PCD", "CPT"; letter case
 * ignored), and its size in bytes through `size` when not NULL. NULL for an
 * unknown prefix. The buffer stays valid until the thread ends. */
QELBA_API unsigned char* qelba_record_buffer(const char* prefix, size_t* size);

/* Clears a record buffer: numbers and dates 0, texts empty. 0, or -1 for an
 * unknown prefix. */
QELBA_API int qelba_clear_record(const char* prefix);

/* Reads a record by its key from the calling thread's database into its
 * buffer; the key fields must be filled. 0 found, 1 not found, -1 error. */
QELBA_API int qelba_read_record(const char* prefix);

/* The calling thread's request and response codes. */
QELBA_API unsigned char qelba_global_request(void);
QELBA_API void qelba_set_global_request(unsigned char value);
QELBA_API unsigned char qelba_global_response(void);
QELBA_API void qelba_set_global_response(unsigned char value);

/* Reads a global by name ("GLO:EMPRESA", "GLO:USUARIO", "GLO:FECHA",
 * "GLO:HORA", "SYF:PROCESO", "SYF:DESTINO", "SYF:GENPRINT", "SYF:SAVPRINTER",
 * "SYF:TMPFILE", "SYF:NCOPIAS", "SYF:SLCFONT", "SYF:TYPEFACE",
 * "SYF:FONTSIZE", "SYF:FONTCOLOR", "SYF:FONTSTYLE", "SYF:LANDSCAPE") into
 * `out` as text (numbers in decimal digits), zero-terminated and cut to
 * out_size - 1 bytes. Returns the full length of the value, or -1 for an
 * unknown name. */
QELBA_API int qelba_get_global(const char* name, char* out, size_t out_size);

/* Sets a global by name; numbers are given in decimal digits. Texts longer
 * than the global are cut. 0, or -1 for an unknown name or a bad number. */
QELBA_API int qelba_set_global(const char* name, const char* value);

/* Window services of the host. Every callback may be NULL (then nothing is
 * shown for it). Texts are UTF-8 and valid only during the call. Members
 * are only ever added at the end: zero-initialise the whole struct
 * (QelbaWindowServices s = {0};) so that callbacks a host does not know of
 * are NULL. */
typedef struct QelbaWindowServices {
  void* context;
  /* A modal message; returns when the user closed it. */
  void (*message_box)(void* context, const char* text, const char* caption, int icon);
  /* An error shown by the stop facility; returning lets the run go on. */
  void (*stop)(void* context, const char* text);
  /* The progress window was redrawn with this title, texts and bar. */
  void (*progress)(void* context, const char* title, const char* text2, const char* text3, int percent);
  /* The preview of a complete run (every destination): `pages` finished
   * pages; `print_target` where they go when printed ("impresora NAME (N
   * copias)" or "archivo FILE (por la impresora NAME)"); `files_written`
   * the page files and index already written, one per line ("" when
   * none). Returns non-zero when the user asks to print the pages. NULL:
   * the preview answers no and nothing is printed. The run's read of the
   * database is over during the call: the host may write to it. */
  unsigned char (*preview)(void* context, int pages, const char* print_target, const char* files_written);
  /* The progress window opened with this title, and closed (once each per
   * run that reaches the progress window). */
  void (*progress_open)(void* context, const char* title);
  void (*progress_close)(void* context);
} QelbaWindowServices;

/* Installs the host's window services for the process (copied); NULL goes
 * back to the terminal services (messages on stderr). */
QELBA_API void qelba_install_window_services(const QelbaWindowServices* services);

/* The output the host chose for the next runs. */
typedef struct QelbaOutputChoice {
  const char* destination;  /* "Disco", "MetaFile" or a printer destination */
  const char* file_printer; /* SYF:GENPRINT */
  const char* stem;         /* SYF:TMPFILE */
  int copies;               /* SYF:NCOPIAS */
  int select_font;          /* SYF:SLCFONT */
  const char* typeface;
  int font_size, font_color, font_style;
  int landscape;
} QelbaOutputChoice;

/* Sets the output choice of the process (copied). `choice` NULL with
 * `cancelled` non-zero: every run ends as if the user cancelled the choice.
 * `choice` NULL with `cancelled` 0: ask on the terminal when there is one,
 * else the printer. */
QELBA_API void qelba_set_output_choice(const QelbaOutputChoice* choice, int cancelled);

/* The report engine's printer settings, one set for the process; they keep
 * their values from run to run. A run for the destination "Disco" saves
 * the selected printer in SYF:SAVPRINTER and prints through SYF:GENPRINT to
 * the file SYF:TMPFILE; every run sets the copies to SYF:NCOPIAS and at its
 * end selects SYF:SAVPRINTER again and switches print-to-file off. */
typedef struct QelbaPrinterSettings {
  char printer[256];     /* the selected printer: the spooler's default
                            destination when none is selected ("" when the
                            spooler has none or is not running) */
  int printer_selected;  /* 0 while no printer is selected */
  int print_to_file;
  char print_file[1024];
  int copies;
} QelbaPrinterSettings;

/* Selects the printer the next runs print on ("" or NULL: the spooler's
 * default destination). It is not checked here: a printer the spooler does
 * not know of is reported when a run prints on it. */
QELBA_API void qelba_select_printer(const char* name);

/* The printer settings now, into `out` (texts cut to the arrays). 0, or -1
 * when `out` is NULL. */
QELBA_API int qelba_printer_settings(QelbaPrinterSettings* out);

#ifdef __cplusplus
}
#endif

#endif /* QELBA_H_ */
