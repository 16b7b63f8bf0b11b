/* Plays a placeable Windows metafile through GDI into a white bitmap of the
 * whole page at a given resolution and reports where the ink of every text
 * and every line lands, in points from the top-left corner of the page.
 *
 *   gdi_wmf_words FILE.wmf DPI
 *
 * Output, one item a line:
 *   page WIDTH HEIGHT WINDOW_WIDTH WINDOW_HEIGHT   (points; window: the
 *        logical extent the metafile set, measured in the header's units)
 *   text HEX WORDS                                  (the record's string in hex)
 *   word XMIN YMIN XMAX YMAX                        (ink box of one word,
 *                                                    "word none" without ink)
 *   line XMIN YMIN XMAX YMAX                        (ink box of one line)
 *
 * Every word of every text record is drawn alone on a cleared band of the
 * bitmap, with the advances GDI gives the whole string, and its ink taken. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  BYTE* bits;
  int width, height;
  double dpi;
} Canvas;

static Canvas canvas;

static int IsInk(const BYTE* p) { return p[0] + p[1] + p[2] < 3 * 160; }

static void ClearRows(int top, int bottom) {
  GdiFlush();
  if (top < 0) top = 0;
  if (bottom > canvas.height) bottom = canvas.height;
  if (top < bottom) memset(canvas.bits + (size_t)top * canvas.width * 4, 0xFF, (size_t)(bottom - top) * canvas.width * 4);
}

static double Pt(int px) { return px * 72.0 / canvas.dpi; }

static int WordsOf(const char* s, int n) {
  int words = 0, in = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] == ' ') in = 0;
    else if (!in) { in = 1; ++words; }
  }
  return words;
}

/* The ink box of rows [top, bottom), or nothing when there is no ink. */
static void ReportInk(int top, int bottom) {
  GdiFlush();
  if (top < 0) top = 0;
  if (bottom > canvas.height) bottom = canvas.height;
  int x0 = canvas.width, x1 = 0, y0 = bottom, y1 = top;
  for (int y = top; y < bottom; ++y) {
    const BYTE* row = canvas.bits + (size_t)y * canvas.width * 4;
    for (int x = 0; x < canvas.width; ++x) {
      if (IsInk(row + x * 4)) {
        if (x < x0) x0 = x;
        if (x + 1 > x1) x1 = x + 1;
        if (y < y0) y0 = y;
        if (y + 1 > y1) y1 = y + 1;
      }
    }
  }
  if (x0 < x1) printf("word %.3f %.3f %.3f %.3f\n", Pt(x0), Pt(y0), Pt(x1), Pt(y1));
  else printf("word none\n");
}

static POINT current;  /* logical current position, for lines */

static int CALLBACK OnRecord(HDC dc, HANDLETABLE* table, METARECORD* rec, int objects, LPARAM data) {
  (void)data;
  const WORD* p = (const WORD*)rec->rdParm;
  if (rec->rdFunction == META_TEXTOUT || rec->rdFunction == META_EXTTEXTOUT) {
    int n, x, y, options = 0;
    const WORD* rect = NULL;
    const char* s;
    const SHORT* given = NULL;
    if (rec->rdFunction == META_TEXTOUT) {
      n = (SHORT)p[0];
      s = (const char*)(p + 1);
      y = (SHORT)p[1 + (n + 1) / 2];
      x = (SHORT)p[2 + (n + 1) / 2];
    } else {
      y = (SHORT)p[0];
      x = (SHORT)p[1];
      n = (SHORT)p[2];
      options = p[3];
      int at = 4;
      if (options & (ETO_OPAQUE | ETO_CLIPPED)) { rect = p + 4; at += 4; }
      s = (const char*)(p + at);
      at += (n + 1) / 2;
      if (rec->rdSize >= (DWORD)(3 + at + n)) given = (const SHORT*)(p + at);
    }
    /* The advances GDI uses: the record's own, or GDI's measure of the
     * string in the font selected now (what TEXTOUT draws with). */
    SHORT* dx = calloc(n + 1, sizeof(SHORT));
    if (given) {
      memcpy(dx, given, n * sizeof(SHORT));
    } else {
      INT* partial = calloc(n + 1, sizeof(INT));
      SIZE total;
      GetTextExtentExPointA(dc, s, n, 0, NULL, partial, &total);
      for (int i = 0; i < n; ++i) dx[i] = (SHORT)(partial[i] - (i ? partial[i - 1] : 0));
      free(partial);
    }
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    POINT at = {x, y};
    LPtoDP(dc, &at, 1);
    int top = at.y - 2 * tm.tmHeight, bottom = at.y + 2 * tm.tmHeight;
    printf("text ");
    for (int i = 0; i < n; ++i) printf("%02x", (unsigned char)s[i]);
    printf(" %d\n", WordsOf(s, n));
    /* Each word alone: the other characters become blanks that keep their
     * advances, so the word stays where the whole string puts it. */
    int words = (4 + (rect ? 4 : 0) + (n + 1) / 2 + n);
    METARECORD* one = calloc(1, sizeof(METARECORD) + words * sizeof(WORD));
    one->rdSize = 3 + words;
    one->rdFunction = META_EXTTEXTOUT;
    WORD* q = one->rdParm;
    q[0] = (WORD)y;
    q[1] = (WORD)x;
    q[2] = (WORD)n;
    q[3] = (WORD)options;
    if (rect) memcpy(q + 4, rect, 8);
    char* text = (char*)(q + 4 + (rect ? 4 : 0));
    memcpy(q + 4 + (rect ? 4 : 0) + (n + 1) / 2, dx, n * sizeof(SHORT));
    for (int i = 0; i < n;) {
      if (s[i] == ' ') { ++i; continue; }
      int j = i;
      while (j < n && s[j] != ' ') ++j;
      for (int k = 0; k < n; ++k) text[k] = (k >= i && k < j) ? s[k] : ' ';
      ClearRows(top, bottom);
      PlayMetaFileRecord(dc, table, one, objects);
      ReportInk(top, bottom);
      i = j;
    }
    free(one);
    free(dx);
    return 1;
  }
  if (rec->rdFunction == META_MOVETO) {
    current.y = (SHORT)p[0];
    current.x = (SHORT)p[1];
  }
  if (rec->rdFunction == META_LINETO) {
    POINT a = current, b = {(SHORT)p[1], (SHORT)p[0]};
    LPtoDP(dc, &a, 1);
    LPtoDP(dc, &b, 1);
    int top = (a.y < b.y ? a.y : b.y) - 50, bottom = (a.y > b.y ? a.y : b.y) + 50;
    ClearRows(top, bottom);
    PlayMetaFileRecord(dc, table, rec, objects);
    GdiFlush();
    int x0 = canvas.width, x1 = 0, y0 = canvas.height, y1 = 0;
    for (int y = top < 0 ? 0 : top; y < bottom && y < canvas.height; ++y) {
      const BYTE* row = canvas.bits + (size_t)y * canvas.width * 4;
      for (int xx = 0; xx < canvas.width; ++xx) {
        if (IsInk(row + xx * 4)) {
          if (xx < x0) x0 = xx;
          if (xx + 1 > x1) x1 = xx + 1;
          if (y < y0) y0 = y;
          if (y + 1 > y1) y1 = y + 1;
        }
      }
    }
    printf("line %.3f %.3f %.3f %.3f\n", Pt(x0), Pt(y0), Pt(x1), Pt(y1));
    current = (POINT){(SHORT)p[1], (SHORT)p[0]};
    return 1;
  }
  PlayMetaFileRecord(dc, table, rec, objects);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gdi_wmf_words FILE.wmf DPI\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) { fprintf(stderr, "cannot open %s\n", argv[1]); return 1; }
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  BYTE* data = malloc(size);
  if (size < 22 + 18 || fread(data, 1, size, f) != (size_t)size) { fprintf(stderr, "short file\n"); return 1; }
  fclose(f);
  if (*(DWORD*)data != 0x9AC6CDD7) { fprintf(stderr, "not a placeable metafile\n"); return 1; }
  const SHORT* box = (const SHORT*)(data + 6);
  int inch = *(const WORD*)(data + 14);
  int bw = box[2] - box[0], bh = box[3] - box[1];
  canvas.dpi = atof(argv[2]);
  canvas.width = (int)(bw * canvas.dpi / inch + 0.5);
  canvas.height = (int)(bh * canvas.dpi / inch + 0.5);

  HMETAFILE mf = SetMetaFileBitsEx(size - 22, data + 22);
  if (!mf) { fprintf(stderr, "GDI refused the metafile\n"); return 1; }
  HDC dc = CreateCompatibleDC(NULL);
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = canvas.width;
  bi.bmiHeader.biHeight = -canvas.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = NULL;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
  if (!bmp) { fprintf(stderr, "no bitmap of %dx%d\n", canvas.width, canvas.height); return 1; }
  canvas.bits = bits;
  SelectObject(dc, bmp);
  ClearRows(0, canvas.height);
  /* The placeable header maps its box onto the page, as a viewer does. */
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, box[0], box[1], NULL);
  SetWindowExtEx(dc, bw, bh, NULL);
  SetViewportOrgEx(dc, 0, 0, NULL);
  SetViewportExtEx(dc, canvas.width, canvas.height, NULL);
  EnumMetaFile(dc, mf, OnRecord, 0);
  SIZE ext;
  GetWindowExtEx(dc, &ext);
  printf("page %.3f %.3f %.3f %.3f\n", bw * 72.0 / inch, bh * 72.0 / inch, ext.cx * 72.0 / inch, ext.cy * 72.0 / inch);
  DeleteMetaFile(mf);
  DeleteDC(dc);
  DeleteObject(bmp);
  free(data);
  return 0;
}
