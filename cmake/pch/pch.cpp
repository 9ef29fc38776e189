// The precompiled headers of the project's modules and tests are made with this file's target.
