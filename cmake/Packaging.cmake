# Installation and packaging rules: being written.
