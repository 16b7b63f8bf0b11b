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
 * Threads that run QELBA() at once therefore share the page files' stem
 * SYF:TMPFILE: their page sets go under the same names, each set put in
 * place whole (never two runs' pages mixed), the last one staying. What a
 * run names as written (the preview's files_written) is only what is still
 * its own when it names it: a file another thread's run has replaced since
 * is left out. A host that keeps every thread's pages gives each run its
 * own stem, one run at a time, or runs them in separate processes.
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

/* Opens the database `path` for the calling thread, replacing any it had:
 * an SQLite file, or a PostgreSQL server given by a "postgresql://" URI or
 * a "key=value" connection string; NULL or "" takes the environment's
 * QELBA_DB. The database must hold every table and column of the reference
 * schema; a file is never created. Messages never show a password. When
 * the connection to a server is lost during a run, the run shows it through
 * the stop facility and answers 2. Returns 0 on success; otherwise -1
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
 * than the global are cut. 0, or -1 for an unknown name or a bad number: not
 * a whole number, or one out of the global's range (SYF:NCOPIAS -32768 to
 * 32767, SYF:SLCFONT and SYF:LANDSCAPE 0 to 255, the others 32-bit); on -1
 * the global keeps its value. */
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
   * the page files and index this run wrote and no other run has replaced
   * since (the stem is the process's), one per line ("" when none). Returns non-zero when the user asks to print the pages. NULL:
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

/* Installs the desktop windows for the process instead: the progress window,
 * the message boxes and the preview ("Imprimir" prints, "Cerrar" does not)
 * as GTK windows, loaded now from libqelba-desktop.so. 1 when installed; 0
 * when there is no display or they cannot be loaded: the services in force
 * stay, and `reason` (when not NULL) receives why, cut to `reason_size` - 1
 * bytes and ended by a zero. */
QELBA_API int qelba_install_desktop_windows(char* reason, size_t reason_size);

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

/* ------------------------------------------------------------------------
 * Record layouts and globals a host fills or reads
 *
 * A record buffer (qelba_record_buffer) is packed: each field starts right
 * after the one before it, with no alignment gaps, and numbers are
 * little-endian. For each field below there are three constants:
 *   QELBA_<REC>_<FIELD>        its offset in bytes from the start
 *   QELBA_<REC>_<FIELD>_WIDTH  its width in bytes
 *   QELBA_<REC>_<FIELD>_TYPE   its type, one of enum QelbaFieldType
 * and QELBA_<REC>_SIZE is the size of the whole buffer. Bytes between the
 * fields belong to the host; the library leaves them alone.
 * ------------------------------------------------------------------------ */

enum QelbaFieldType {
  QELBA_ZTEXT = 0, /* at most WIDTH-1 characters, then a zero byte */
  QELBA_TEXT = 1,  /* exactly WIDTH characters, padded with spaces */
  QELBA_LONG = 2,  /* 32-bit signed integer */
  QELBA_SHORT = 3, /* 16-bit signed integer */
  QELBA_BYTE = 4,  /* 8-bit unsigned integer */
  QELBA_REAL = 5,  /* 64-bit IEEE double */
  QELBA_DATE = 6   /* 4 bytes: day of month, month, year as 16-bit unsigned;
                      all four 0: no date */
};

/* The loan, MSP: the host leaves the selected loan here before QELBA(). */
#define QELBA_MSP_FIELDS(FIELD)                                                  \
  FIELD(MSP, EMPLEADO, 0, 21, ZTEXT)       /* employee code */                 \
  FIELD(MSP, N_PRESTAMO, 21, 13, ZTEXT)    /* loan number */                   \
  FIELD(MSP, DESCRIPCION, 34, 31, ZTEXT)   /* loan description */              \
  FIELD(MSP, F_PRESTAMO, 65, 4, DATE)      /* loan date */                     \
  FIELD(MSP, F_APROBADO, 69, 4, DATE)      /* approval date */                 \
  FIELD(MSP, CLASE_PRE, 73, 5, ZTEXT)      /* loan class code */               \
  FIELD(MSP, F_INICIO, 78, 4, DATE)        /* date of the first instalment */  \
  FIELD(MSP, VALOR, 82, 8, REAL)           /* loan value */                    \
  FIELD(MSP, SALDO_REF, 90, 8, REAL)       /* reference balance ...         */ \
  FIELD(MSP, AJUSTE_REF, 98, 8, REAL)      /* ... less this adjustment      */ \
  FIELD(MSP, PLAZO, 106, 4, LONG)          /* term in days */                  \
  FIELD(MSP, AMORTIZACION, 110, 4, LONG)   /* days between instalments */      \
  FIELD(MSP, MOD_INT, 127, 2, ZTEXT)       /* "A" in advance, "V" in arrears */ \
  FIELD(MSP, I, 129, 8, REAL)              /* interest, percent a year */      \
  FIELD(MSP, VLR_NOEXC, 137, 8, REAL)      /* part of the value not exempt */  \
  FIELD(MSP, DIAS_INT, 145, 4, LONG)       /* interest days of an instalment */ \
  FIELD(MSP, VLR_CUOTA, 167, 8, REAL)      /* instalment value */              \
  FIELD(MSP, FACTOR, 175, 8, REAL)         /* insurance factor, percent */     \
  FIELD(MSP, BASE_ANO, 185, 2, ZTEXT)      /* "J" 365.25, "C" 30-day months */ \
  FIELD(MSP, FORMAPAGO, 187, 17, ZTEXT)    /* payment form code */
#define QELBA_MSP_SIZE 204

/* The company header, MAM: the page header shows its description. */
#define QELBA_MAM_FIELDS(FIELD)                                                  \
  FIELD(MAM, CODIGO, 0, 13, ZTEXT)         /* company code (the host's key) */ \
  FIELD(MAM, DESCRIPCION, 13, 21, ZTEXT)   /* description shown */
#define QELBA_MAM_SIZE 34

/* The globals a host sets before QELBA() (by name with qelba_set_global,
 * or through qelba_set_output_choice for the SYF: output settings): for each
 * QELBA_<NAME>_SIZE is its size in bytes (for texts the characters kept,
 * ZTEXT one fewer) and QELBA_<NAME>_TYPE its type. */
#define QELBA_HOST_GLOBALS(GLOBAL)                                               \
  GLOBAL(GLO, EMPRESA, 101, ZTEXT)   /* company name */                        \
  GLOBAL(GLO, USUARIO, 31, ZTEXT)    /* user name */                           \
  GLOBAL(SYF, PROCESO, 25, TEXT)     /* blank: no output was chosen */         \
  GLOBAL(SYF, DESTINO, 9, TEXT)      /* "Disco", "MetaFile" or a printer */    \
  GLOBAL(SYF, GENPRINT, 31, ZTEXT)   /* printer of the "Disco" destination */  \
  GLOBAL(SYF, SAVPRINTER, 30, TEXT)  /* printer to select again at the end */  \
  GLOBAL(SYF, TMPFILE, 60, TEXT)     /* file name stem of the output files */  \
  GLOBAL(SYF, NCOPIAS, 2, SHORT)     /* number of copies */                    \
  GLOBAL(SYF, SLCFONT, 1, BYTE)      /* not 0: the report takes the font */    \
  GLOBAL(SYF, TYPEFACE, 20, TEXT)    /* typeface */                            \
  GLOBAL(SYF, FONTSIZE, 4, LONG)     /* font size */                           \
  GLOBAL(SYF, FONTCOLOR, 4, LONG)    /* font colour, 0xBBGGRR */               \
  GLOBAL(SYF, FONTSTYLE, 4, LONG)    /* weight, +4096 italic, +8192 underline */ \
  GLOBAL(SYF, LANDSCAPE, 1, BYTE)    /* not 0: landscape pages */
/* Set by the run, for the host to read: GLO:FECHA (LONG, a day number: day
 * 4 is 1 January 1801) and GLO:HORA (LONG, hundredths of a second after
 * midnight, plus one). */

#define QELBA_FIELD_CONSTANTS_(rec, name, offset, width, type) \
  QELBA_##rec##_##name = (offset), QELBA_##rec##_##name##_WIDTH = (width), \
  QELBA_##rec##_##name##_TYPE = QELBA_##type,
#define QELBA_GLOBAL_CONSTANTS_(group, name, size, type) \
  QELBA_##group##_##name##_SIZE = (size), QELBA_##group##_##name##_TYPE = QELBA_##type,

enum QelbaMspLayout { QELBA_MSP_FIELDS(QELBA_FIELD_CONSTANTS_) QELBA_MSP_LAYOUT_END_ = 0 };
enum QelbaMamLayout { QELBA_MAM_FIELDS(QELBA_FIELD_CONSTANTS_) QELBA_MAM_LAYOUT_END_ = 0 };
enum QelbaHostGlobals { QELBA_HOST_GLOBALS(QELBA_GLOBAL_CONSTANTS_) QELBA_HOST_GLOBALS_END_ = 0 };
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
 * not know of is reported when a run prints on it. Every run that sets up
 * its output selects SYF:SAVPRINTER again at its end: a host that keeps a
 * printer across runs sets SYF:SAVPRINTER to it as well. */
QELBA_API void qelba_select_printer(const char* name);

/* The printer settings now, into `out` (texts cut to the arrays). 0, or -1
 * when `out` is NULL. */
QELBA_API int qelba_printer_settings(QelbaPrinterSettings* out);

#ifdef __cplusplus
}
#endif

#endif /* QELBA_H_ */
