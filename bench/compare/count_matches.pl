#!/usr/bin/perl
# Perl's side of the comparison (run by vre_compare). Reads one job per line on standard input:
#   id TAB kind TAB flags TAB runs TAB cap-seconds TAB haystack-path TAB pattern-in-hex
# kind "search": count the non-overlapping matches and their total length with //g;
# kind "compile": compile the pattern. Flags are letters of i (caseless), m (multi-line) and
# s (dot-all); \w, \d and \s are ASCII, and the haystack is bytes. Answers one line per job:
#   id TAB ok TAB matches TAB length TAB median-seconds      or      id TAB error TAB message
use strict;
use warnings;
use Time::HiRes qw(time);

$| = 1;
my %haystacks;

sub haystack {
  my ($path) = @_;
  return $haystacks{$path} //= do {
    open my $in, '<:raw', $path or die "cannot read $path\n";
    local $/;
    my $text = <$in>;
    $text;
  };
}

sub median {
  my @sorted = sort { $a <=> $b } @_;
  return $sorted[$#sorted / 2];
}

while (my $line = <STDIN>) {
  chomp $line;
  my ($id, $kind, $flags, $runs, $cap, $path, $hex) = split /\t/, $line, -1;
  my $pattern = pack 'H*', $hex;
  my $modifiers = 'a' . $flags;
  my $re = eval { qr/(?$modifiers)$pattern/ };
  if (!defined $re) {
    my $message = $@;
    $message =~ s/\s+/ /g;
    print "$id\terror\t$message\n";
    next;
  }
  my @times;
  my ($matches, $length) = (0, 0);
  if ($kind eq 'compile') {
    for my $run (1 .. $runs) {
      # A different comment each time, so that Perl compiles instead of reusing the last program.
      my $source = "$pattern(?#$run)";
      my $start = time;
      my $compiled = qr/(?$modifiers)$source/;
      push @times, time - $start;
      last if $times[-1] > $cap;
    }
  } else {
    my $text = haystack($path);
    for my $run (1 .. $runs) {
      my ($n, $total) = (0, 0);
      my $start = time;
      while ($text =~ /$re/g) {
        ++$n;
        $total += $+[0] - $-[0];
      }
      push @times, time - $start;
      ($matches, $length) = ($n, $total);
      last if $times[-1] > $cap;
    }
  }
  printf "%s\tok\t%d\t%d\t%.9f\n", $id, $matches, $length, median(@times);
}
