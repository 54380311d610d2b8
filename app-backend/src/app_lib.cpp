// The backend library; its modules live in the files beside this one.
