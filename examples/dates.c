/* The engine from C: compile a pattern, find every match in a text, read the groups, and rewrite
 * the text with a replacement template.
 *
 *   cc -std=c99 dates.c $(pkg-config --cflags --libs vre) -o dates && ./dates
 */
#include <stdio.h>
#include <string.h>

#include <vre.h>

int main(void) {
  const char* text = "Opened 2026-03-14, closed 2026-04-02.";
  const int length = (int)strlen(text);
  const char* error = NULL;
  int errorOffset = 0;
  /* Line ends are the caller's choice: \n and $ follow gLineEndType (3: line feed). */
  gLineEndType = 3;
  CompiledPattern* pattern =
      vre_compile("(\\d{4})-(\\d\\d)-(\\d\\d)", 0, &error, &errorOffset, NULL);
  if (!pattern) {
    fprintf(stderr, "pattern error at offset %d: %s\n", errorOffset, error);
    return 1;
  }
  StudyData* study = vre_study(pattern, 0, &error);

  /* Offsets in pairs: the whole match, then each group; the last third of the vector is scratch. */
  int vector[30];
  int start = 0;
  int count;
  while ((count = vre_exec(pattern, study, text, length, start, 0, vector, 30)) > 0) {
    char year[8];
    const char* month = NULL;
    vre_copy_substring(text, vector, count, 1, year, (int)sizeof year);
    vre_get_substring(text, vector, count, 2, &month);
    printf("%d-%d: year %s, month %s\n", vector[0], vector[1], year, month);
    vre_free_substring(month);
    start = vector[1];
  }
  if (count != ResultNoMatch) fprintf(stderr, "search failed: %d\n", count);

  /* One replacement: $n or \n names a group. The result is a new block, released with vre_free. */
  int resultLength = length;
  int from = 0;
  unsigned char empty = 0;
  const char* template_text = "$3.$2.\\1";
  char* rewritten = vre_replace(pattern, study, text, &resultLength, &from, 0, template_text,
                                (int)strlen(template_text), &empty);
  if (rewritten) {
    printf("%.*s\n", resultLength, rewritten);
    vre_free(rewritten);
  }
  vre_free(study);
  vre_free(pattern);
  printf("engine %s (header %d.%d)\n", vre_version(), VRE_VERSION_MAJOR, VRE_VERSION_MINOR);
  return count == ResultNoMatch ? 0 : 1;
}
