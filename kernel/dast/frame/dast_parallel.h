#pragma once
// How many threads and parallel parts builds and evaluations may use: process-wide settings
// that the faces offer as resource commands. Part counts are clamped to 1..64; the two
// parallel switches are stored as given. With the flex-region switch above 1 the regions run in
// parallel instead, so the flexform part counts read 1 while it is set.
//
// Build and evaluation threads read the settings while a face may set them: each is an atomic,
// so a reader sees the old or the new value.

class DastParallelResource {
 public:
  static constexpr int kMostParts = 64;

  // Each stores the value clamped to 1..64 and returns what it stored.
  static int set_build_worker_threads(int n);
  static int set_multifield_collect_parts(int n);
  static int set_multifield_eval_parts(int n);
  static int set_flexform_collect_parts(int n);
  static int set_flexform_eval_parts(int n);
  static int get_build_worker_threads();
  static int get_multifield_collect_parts();
  static int get_multifield_eval_parts();
  // The stored value, or 1 while the flex-region switch is above 1.
  static int get_flexform_collect_parts();
  static int get_flexform_eval_parts();

  // Stored as given; the value is returned.
  static int set_single_field_parallel(int value);
  static int set_flex_region_parallel(int value);
  static int get_single_field_parallel();
  static int get_flex_region_parallel();
};
